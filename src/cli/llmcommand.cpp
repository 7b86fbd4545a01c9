// tessary-cli llm: talks to a model provider through the app's own clients, for trying a key or a
// local server from a shell and for checking the providers end to end.

#include "command.h"
#include "base/blockingwait.h"

#include "base/errors.h"
#include "llm/llmclient.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcessEnvironment>

#include <cstdio>
#include <unistd.h>

namespace tessary::cli {

namespace {

const char *const usageText =
    "llm chat --provider P --model M [--key K] [--url U] [--system TEXT] [--whole] MESSAGE";

struct ChatArguments
{
    QString provider;
    QString model;
    std::optional<QString> key;
    std::optional<QString> url;
    std::optional<QString> system;
    bool whole = false;
    QString message;
};

void writeOut(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fflush(stdout);
}

void writeError(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

std::optional<ChatArguments> parse(const QStringList &arguments, QString *problem)
{
    if (arguments.value(0) != QLatin1String("chat")) {
        *problem = QStringLiteral("expected the subcommand 'chat'");
        return std::nullopt;
    }
    ChatArguments parsed;
    QStringList positional;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        std::optional<QString> given;
        if (argument == QLatin1String("--whole")) {
            parsed.whole = true;
            continue;
        }
        if (argument == QLatin1String("--provider") || argument == QLatin1String("--model") || argument == QLatin1String("--key")
            || argument == QLatin1String("--url") || argument == QLatin1String("--system")) {
            given = value();
            if (!given) {
                *problem = argument + QStringLiteral(" needs a value");
                return std::nullopt;
            }
        } else if (argument.startsWith(QLatin1String("--"))) {
            *problem = QStringLiteral("unknown option ") + argument;
            return std::nullopt;
        } else {
            positional.append(argument);
            continue;
        }
        if (argument == QLatin1String("--provider"))
            parsed.provider = *given;
        else if (argument == QLatin1String("--model"))
            parsed.model = *given;
        else if (argument == QLatin1String("--key"))
            parsed.key = *given;
        else if (argument == QLatin1String("--url"))
            parsed.url = *given;
        else
            parsed.system = *given;
    }
    if (parsed.provider.isEmpty() || parsed.model.isEmpty() || positional.size() != 1) {
        *problem = QStringLiteral("--provider, --model and one MESSAGE are required");
        return std::nullopt;
    }
    parsed.message = positional.first();
    // A key in the environment keeps it out of the shell history.
    if (!parsed.key) {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (environment.contains(QStringLiteral("TESSARY_API_KEY")))
            parsed.key = environment.value(QStringLiteral("TESSARY_API_KEY"));
    }
    return parsed;
}

// Shows the reply as the chat screen assembles it: deltas are appended; a whole record replaces
// the text, which on a terminal means clearing what was shown (elsewhere it starts a new line).
// A delta is written as it is, so a reply of many small pieces costs only its own length.
class ReplyPrinter
{
public:
    void show(const LlmResponse &record)
    {
        const QString content = record.firstContent().value_or(QString());
        if (record.isDelta) {
            writeOut(content);
            m_shown.append(content);
            return;
        }
        if (content.startsWith(m_shown)) {
            writeOut(content.mid(m_shown.size()));
        } else if (isatty(fileno(stdout))) {
            const qsizetype lines = m_shown.count(QLatin1Char('\n'));
            writeOut((lines > 0 ? QStringLiteral("\r\x1b[%1F").arg(lines) : QStringLiteral("\r")) + QStringLiteral("\x1b[J") + content);
        } else {
            writeOut(QStringLiteral("\n") + content);
        }
        m_shown = content;
    }

private:
    QString m_shown;
};

QCoro::Task<int> chat(ChatArguments arguments)
{
    const auto provider = providerFromName(arguments.provider);
    if (!provider) {
        writeError(QStringLiteral("tessary-cli llm: unknown provider '%1' (one of openai, claude, deepseek, ollama, grok)")
                       .arg(arguments.provider));
        co_return 2;
    }
    const auto client = createLlmClient(arguments.key, arguments.url, arguments.model, *provider);
    LlmRequest request;
    if (arguments.system) {
        ChatMessage system;
        system.role = MessageRole::system;
        system.content = arguments.system;
        request.messages.push_back(system);
    }
    ChatMessage user;
    user.role = MessageRole::user;
    user.content = arguments.message;
    request.messages.push_back(user);
    try {
        if (arguments.whole) {
            request.options = LlmOptions::forTitle();
            const LlmResponse response = co_await client->complete(request);
            const auto content = response.firstContent();
            if (!content) {
                writeError(QStringLiteral("tessary-cli llm: the reply holds no answer"));
                co_return 1;
            }
            writeOut(*content + QLatin1Char('\n'));
            co_return 0;
        }
        ReplyPrinter printer;
        auto stream = client->streamComplete(request);
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it)
            printer.show(*it);
        writeOut(QStringLiteral("\n"));
        co_return 0;
    } catch (...) {
        writeError(errorText(std::current_exception()));
        co_return 1;
    }
}

int runLlm(const QStringList &arguments)
{
    // Warnings are worth seeing on standard error; a debug line per skipped event is not (a
    // service sending many would slow the reading down to the terminal's pace).
    QLoggingCategory::setFilterRules(QStringLiteral("tessary.*.debug=false"));
    QString problem;
    const auto parsed = parse(arguments, &problem);
    if (!parsed) {
        writeError(QStringLiteral("tessary-cli llm: ") + problem + QStringLiteral("\nusage: tessary-cli ") + QLatin1String(usageText));
        return 2;
    }
    return blockUntilDone(chat(*parsed));
}

} // namespace

} // namespace tessary::cli

TESSARY_CLI_COMMAND(Llm, "llm", tessary::cli::usageText, tessary::cli::runLlm)
