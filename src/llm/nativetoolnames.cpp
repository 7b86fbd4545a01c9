#include "nativetoolnames.h"

#include <QSet>

namespace tessary {

namespace {

bool isNameCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('-');
}

// `text` with every character outside the rule replaced by "_" (a character outside the Basic
// Multilingual Plane by one "_", not two), cut to `length`.
QString sanitized(const QString &text, qsizetype length)
{
    QString out;
    for (qsizetype i = 0; i < text.size() && out.size() < length; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        out.append(isNameCharacter(c) ? c : QLatin1Char('_'));
    }
    return out;
}

} // namespace

bool NativeToolNames::isValidName(const QString &name)
{
    if (name.isEmpty() || name.size() > maxNameLength)
        return false;
    return std::all_of(name.begin(), name.end(), isNameCharacter);
}

NativeToolNames NativeToolNames::build(const std::vector<Server> &servers)
{
    NativeToolNames names;
    QSet<QString> taken;
    // Names that follow the rule are kept first, so that a tool's own name is never taken by
    // another tool's rewritten one.
    struct Pending
    {
        const Server *server;
        const Json *description;
        QString tool;
    };
    std::vector<Pending> tools;
    for (const Server &server : servers) {
        for (const Json &description : server.tools) {
            if (!description.is_object())
                continue;
            const auto name = description.find("name");
            if (name == description.end() || name->is_null())
                continue;
            tools.push_back({&server, &description, textForm(*name)});
        }
    }
    std::vector<QString> wire(tools.size());
    for (size_t i = 0; i < tools.size(); ++i) {
        if (isValidName(tools[i].tool) && !taken.contains(tools[i].tool)) {
            wire[i] = tools[i].tool;
            taken.insert(wire[i]);
        }
    }
    for (size_t i = 0; i < tools.size(); ++i) {
        if (!wire[i].isEmpty())
            continue;
        QStringList candidates;
        const QString own = sanitized(tools[i].tool, maxNameLength);
        if (!own.isEmpty())
            candidates.append(own);
        const QString prefix = sanitized(tools[i].server->name, 24);
        candidates.append(sanitized(prefix + QLatin1Char('_') + tools[i].tool, maxNameLength));
        QString chosen;
        for (const QString &candidate : candidates) {
            if (!candidate.isEmpty() && !taken.contains(candidate)) {
                chosen = candidate;
                break;
            }
        }
        const QString base = candidates.last();
        for (int n = 2; chosen.isEmpty(); ++n) {
            const QString suffix = QLatin1Char('_') + QString::number(n);
            const QString candidate = base.left(maxNameLength - suffix.size()) + suffix;
            if (!taken.contains(candidate))
                chosen = candidate;
        }
        wire[i] = chosen;
        taken.insert(chosen);
    }
    for (size_t i = 0; i < tools.size(); ++i)
        names.m_entries.push_back({wire[i], tools[i].server->name, tools[i].tool, *tools[i].description});
    return names;
}

const NativeToolNames::Entry *NativeToolNames::find(const QString &wireName) const
{
    for (const Entry &entry : m_entries) {
        if (entry.wireName == wireName)
            return &entry;
    }
    return nullptr;
}

Json NativeToolNames::inputSchemaFor(LLMProvider provider, const Json &schema)
{
    Json fitted = schema.is_object() ? schema : Json::object();
    // A tool's input is always one object; a schema that says nothing about its type says that.
    fitted["type"] = "object";
    const bool openAiStyle = provider == LLMProvider::openai || provider == LLMProvider::deepseek
        || provider == LLMProvider::grok || provider == LLMProvider::ollama;
    if (openAiStyle && !fitted.value("properties", Json()).is_object())
        fitted["properties"] = Json::object();
    return fitted;
}

std::vector<FunctionCall> NativeToolNames::definitions(LLMProvider provider) const
{
    std::vector<FunctionCall> definitions;
    for (const Entry &entry : m_entries) {
        FunctionCall definition;
        definition.name = entry.wireName;
        const auto description = entry.description.find("description");
        if (description != entry.description.end() && !description->is_null())
            definition.description = textForm(*description);
        definition.parameters = inputSchemaFor(provider, entry.description.value("inputSchema", Json()));
        definitions.push_back(std::move(definition));
    }
    return definitions;
}

} // namespace tessary
