#include "modelcontext.h"

#include <utility>

namespace tessary {

std::optional<qint64> contextWindowOf(const QString &provider, const QString &model)
{
    // Longest prefix first within a provider: "gpt-4o-mini" before "gpt-4".
    static const std::pair<const char *, std::pair<const char *, qint64>> known[] = {
        {"openai", {"gpt-5", 400000}},
        {"openai", {"gpt-4.1", 1047576}},
        {"openai", {"gpt-4o", 128000}},
        {"openai", {"gpt-4-turbo", 128000}},
        {"openai", {"gpt-4", 8192}},
        {"openai", {"gpt-3.5-turbo", 16385}},
        {"openai", {"o1", 200000}},
        {"openai", {"o3", 200000}},
        {"openai", {"o4", 200000}},
        {"claude", {"claude-", 200000}},
        {"deepseek", {"deepseek-chat", 128000}},
        {"deepseek", {"deepseek-reasoner", 128000}},
        {"grok", {"grok-4", 256000}},
        {"grok", {"grok-3", 131072}},
        {"grok", {"grok-2", 131072}},
    };
    for (const auto &[knownProvider, entry] : known) {
        if (provider == QLatin1String(knownProvider) && model.startsWith(QLatin1String(entry.first)))
            return entry.second;
    }
    return std::nullopt;
}

} // namespace tessary
