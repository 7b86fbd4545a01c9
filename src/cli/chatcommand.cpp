// tessary-cli chat: one full user turn of the chat engine without the window.
//   tessary-cli chat --provider P --model M [--key K] [--url U]
//                    [--mcp NAME (--command CMD [--arg A]... [--env N=V]... | --url URL)]...
//                    [--tool-calling native|prompt] [--thinking TOKENS] [--allow-tools] [--json]
//                    [--dir DIR] MESSAGE
// The reply streams to standard output; reasoning, tool calls, notices and failures go to
// standard error. `chat list|search|export|import` work on the stored conversations
// (conversationscommand.h).

#include "command.h"
#include "conversationscommand.h"
#include "optionvalue.h"

#include "base/blockingwait.h"
#include "base/errors.h"
#include "base/freshid.h"
#include "base/stopsignals.h"
#include "chat/chatcontroller.h"
#include "chat/conversationcontroller.h"
#include "chat/toolaccess.h"
#include "chat/toolapprover.h"
#include "llm/nativewire.h"
#include "mcp/mcpcontroller.h"
#include "storage/startup.h"

#include <QCoreApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTimer>

#include <cstdio>
#include <unistd.h>

namespace tessary::cli {

namespace {

const char *const usageText =
    "usage: tessary-cli chat --provider P --model M [--key K] [--url U]\n"
    "           [--mcp NAME (--command CMD [--arg A]... [--env N=V]... | --url URL)]...\n"
    "           [--tool-calling native|prompt] [--thinking TOKENS] [--allow-tools] [--json] [--dir DIR] MESSAGE\n";

struct Invocation
{
    LlmConfig llm;
    Json servers = Json::object();
    bool allowTools = false;
    bool json = false;
    QString directory;
    QString message;
};

// Throws InvalidArgumentError with a readable message on a malformed command line.
Invocation parse(const QStringList &arguments)
{
    Invocation out;
    QString server; // the --mcp being described; empty before the first
    QStringList positionals;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &token = arguments.at(i);
        const auto value = [&] { return optionValue(arguments, i); };
        const auto serverField = [&]() -> Json & {
            if (server.isEmpty())
                throw InvalidArgumentError(QStringLiteral("%1 belongs to a server: give --mcp NAME first").arg(token));
            return out.servers[toStd(server)];
        };
        if (token == QLatin1String("--provider")) {
            out.llm.provider = value();
        } else if (token == QLatin1String("--model")) {
            out.llm.model = value();
        } else if (token == QLatin1String("--key")) {
            out.llm.apiKey = value();
        } else if (token == QLatin1String("--url")) {
            // Before any --mcp it is the provider's URL, after one that server's stream URL.
            if (server.isEmpty())
                out.llm.url = value();
            else
                serverField()["command"] = toStd(value());
        } else if (token == QLatin1String("--mcp")) {
            server = value();
            if (server.isEmpty() || out.servers.contains(toStd(server)))
                throw InvalidArgumentError(QStringLiteral("--mcp wants a new, non-empty name"));
            out.servers[toStd(server)] = Json{{"name", toStd(server)}, {"args", Json::array()}, {"env", Json::object()}};
        } else if (token == QLatin1String("--command")) {
            serverField()["command"] = toStd(value());
        } else if (token == QLatin1String("--arg")) {
            serverField()["args"].push_back(toStd(value()));
        } else if (token == QLatin1String("--env")) {
            const QString pair = value();
            const qsizetype equals = pair.indexOf(QLatin1Char('='));
            if (equals <= 0)
                throw InvalidArgumentError(QStringLiteral("--env wants NAME=VALUE, not '%1'").arg(pair));
            serverField()["env"][toStd(pair.left(equals))] = toStd(pair.mid(equals + 1));
        } else if (token == QLatin1String("--tool-calling")) {
            const QString mode = value();
            out.llm.toolCalling = toolCallingFromName(mode);
            if (!out.llm.toolCalling)
                throw InvalidArgumentError(QStringLiteral("--tool-calling wants native or prompt, not '%1'").arg(mode));
        } else if (token == QLatin1String("--thinking")) {
            const QString tokens = value();
            bool ok = false;
            const int budget = tokens.toInt(&ok);
            if (!ok || budget < 0)
                throw InvalidArgumentError(QStringLiteral("--thinking wants a token budget (0 for off), not '%1'").arg(tokens));
            out.llm.thinkingBudget = budget;
        } else if (token == QLatin1String("--allow-tools")) {
            out.allowTools = true;
        } else if (token == QLatin1String("--json")) {
            out.json = true;
        } else if (token == QLatin1String("--dir")) {
            out.directory = value();
        } else if (token.startsWith(QLatin1String("--"))) {
            throw InvalidArgumentError(QStringLiteral("unknown option %1").arg(token));
        } else {
            positionals.append(token);
        }
    }
    if (!out.llm.provider || !out.llm.model)
        throw InvalidArgumentError(QStringLiteral("--provider and --model are required"));
    for (const auto &[name, config] : out.servers.items()) {
        if (!config.contains("command"))
            throw InvalidArgumentError(QStringLiteral("server %1 needs --command or --url").arg(toQString(name)));
    }
    if (positionals.size() != 1 || positionals.first().trimmed().isEmpty())
        throw InvalidArgumentError(QStringLiteral("give exactly one non-empty MESSAGE"));
    out.llm.name = out.llm.provider;
    out.message = positionals.first().trimmed();
    return out;
}

void write(FILE *out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
}

// The answer typed at the prompt: y (this call), c (for the rest of this conversation), a (always,
// kept in the store), n or anything else (deny).
ToolApproval terminalAnswer(const QString &typed)
{
    const QString answer = typed.trimmed().toLower();
    if (answer == QLatin1String("y"))
        return ToolApproval::Allow;
    if (answer == QLatin1String("c"))
        return ToolApproval::AllowInConversation;
    if (answer == QLatin1String("a"))
        return ToolApproval::AllowAlways;
    return ToolApproval::Deny;
}

// Shows every tool call on standard error and runs it only when the user said so: the
// --allow-tools flag, or an allowing answer typed at the prompt of an interactive terminal.
class TerminalApprover : public QObject, public ToolApprover
{
public:
    explicit TerminalApprover(bool allowAll)
        : m_allowAll(allowAll)
    {
    }

    QCoro::Task<ToolApprovalAnswer> approve(ToolApprovalRequest request, CancellationToken cancelled) override
    {
        write(stderr, QStringLiteral("\n[tool call] server: %1, tool: %2, arguments:\n%3\n")
                          .arg(request.server, request.tool, indentedJson(request.arguments)));
        if (m_allowAll) {
            write(stderr, QStringLiteral("[tool call] allowed by --allow-tools\n"));
            co_return ToolApproval::Allow;
        }
        if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) {
            write(stderr, QStringLiteral("[tool call] denied: no terminal to ask (use --allow-tools)\n"));
            co_return ToolApproval::Deny;
        }
        write(stderr, QStringLiteral("Allow this call? y = this call, c = in this conversation, a = always, n = deny [n] "));
        // Reads the answer without blocking the event loop, so a stop still ends the wait.
        OneShot<QString> line;
        QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [line, &notifier] {
            notifier.setEnabled(false);
            char buffer[256] = {};
            const bool ok = std::fgets(buffer, sizeof buffer, stdin) != nullptr;
            line.setValue(ok ? QString::fromUtf8(buffer).trimmed() : QString());
        });
        cancelled.onCancel(this, [line] { line.setValue(QString()); });
        const QString answer = co_await line.wait();
        co_return terminalAnswer(answer);
    }

private:
    bool m_allowAll;
};

// Writes the growing reply to standard output and notices and failures to standard error.
class TurnPrinter
{
public:
    explicit TurnPrinter(bool printReasoning)
        : m_printReasoning(printReasoning)
    {
    }

    // A reply's reasoning, as it grows, to standard error.
    void showReasoning(const QString &id, const ChatMessage &message)
    {
        if (!m_printReasoning || !message.metadata || !message.metadata->is_object())
            return;
        const auto reasoning = message.metadata->find(nativewire::reasoningKey);
        if (reasoning == message.metadata->end() || !reasoning->is_string())
            return;
        const QString text = toQString(reasoning->get<std::string>());
        QString &shown = m_reasoningShown[id];
        if (text == shown)
            return;
        if (shown.isEmpty())
            write(stderr, QStringLiteral("[reasoning] "));
        write(stderr, text.startsWith(shown) ? text.mid(shown.size()) : QLatin1Char('\n') + text);
        shown = text;
    }

    void show(const QList<ChatMessage> &messages)
    {
        for (const ChatMessage &message : messages) {
            const QString id = message.id.value_or(QString());
            const QString content = message.content.value_or(QString());
            const auto role = message.role.value_or(MessageRole::assistant);
            if (role == MessageRole::assistant)
                showReasoning(id, message);
            QString &shown = m_shown[id];
            if (content == shown && m_seen.contains(id))
                continue;
            const bool first = !m_seen.contains(id);
            m_seen.insert(id);
            if (role == MessageRole::user) {
                shown = content;
                continue;
            }
            if (role == MessageRole::assistant) {
                // The reasoning line ends when the answer or a call begins.
                const bool answered = !content.isEmpty() || (message.toolCalls && !message.toolCalls->empty());
                if (answered && m_reasoningShown.contains(id) && !m_reasoningEnded.contains(id)) {
                    m_reasoningEnded.insert(id);
                    write(stderr, QStringLiteral("\n"));
                }
                if (first && m_printedReply)
                    write(stdout, QStringLiteral("\n\n"));
                if (content.startsWith(shown))
                    write(stdout, content.mid(shown.size()));
                else // a whole record replaced what was shown
                    write(stdout, QLatin1Char('\n') + content);
                m_printedReply = true;
            } else {
                write(stderr, QStringLiteral("\n[%1] %2\n").arg(roleName(role), content));
                if (role == MessageRole::error)
                    m_failed = true;
            }
            shown = content;
        }
    }
    bool failed() const { return m_failed; }
    bool printedReply() const { return m_printedReply; }

private:
    QHash<QString, QString> m_shown;
    QHash<QString, QString> m_reasoningShown;
    QSet<QString> m_reasoningEnded;
    QSet<QString> m_seen;
    bool m_printReasoning;
    bool m_printedReply = false;
    bool m_failed = false;
};

QCoro::Task<std::unique_ptr<StateStorage>> openStore(const QString &directory)
{
    StartupOptions options;
    options.storageDirectory = directory;
    options.moveLegacyStore = false;
    options.passphraseOptions.keyFileDirectory = directory;
    options.passphraseOptions.useKeychain = false; // a store named on the command line keeps its key beside it
    auto opening = openStateStore(std::move(options));
    StartedStore started = co_await std::move(opening);
    co_return std::move(started.storage);
}

QCoro::Task<int> run(Invocation invocation)
{
    std::unique_ptr<QTemporaryDir> temporary;
    QString directory = invocation.directory;
    if (directory.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>();
        if (!temporary->isValid()) {
            write(stderr, QStringLiteral("Exception: cannot create a temporary store\n"));
            co_return 1;
        }
        directory = temporary->path();
    }
    std::unique_ptr<StateStorage> storage;
    try {
        storage = co_await openStore(directory);
    } catch (...) {
        write(stderr, errorText(std::current_exception()) + QLatin1Char('\n'));
        co_return 1;
    }

    ConversationController conversations(storage.get());
    mcp::McpController servers(nullptr); // the servers come from this command line, not the store
    ToolAccessController access(storage.get(), &conversations);
    TerminalApprover approver(invocation.allowTools);
    ChatController chat(&conversations, &servers, &approver, &access);
    // Stopped from outside, the servers still end as they do at the end of a run.
    const auto stopGuard = closeThenStopOnSignals([&servers]() -> QCoro::Task<> { co_await servers.close(); });
    int exitCode = 0;

    if (!invocation.servers.empty()) {
        // The controller restores its (here: no) stored servers on its first event-loop turn;
        // the servers of this command line start after that.
        QTimer firstTurn;
        firstTurn.setSingleShot(true);
        firstTurn.start(0);
        co_await firstTurn;
        // A one-shot handle, not a signal await: the state may change several times before the
        // waiting coroutine gets to run. The error summary is published on the way, not kept.
        OneShot<Unit> started;
        QStringList problems;
        const auto connection = QObject::connect(&servers, &StateControllerBase::stateChanged, &servers, [&servers, &problems, started] {
            const QString &problem = servers.state().errorMessage;
            if (!problem.isEmpty() && (problems.isEmpty() || problems.last() != problem))
                problems.append(problem);
            if (!servers.state().isLoading)
                started.setValue(Unit{});
        });
        servers.send(mcp::StartMcpServers{invocation.servers});
        if (servers.state().isLoading)
            co_await started.wait();
        QObject::disconnect(connection);
        // A server that failed is reported; the turn goes ahead with the tools of the others.
        for (const QString &problem : problems)
            write(stderr, QStringLiteral("[mcp] ") + problem + QLatin1Char('\n'));
    }

    chat.send(RegisterLlmClient{invocation.llm});
    if (exitCode == 0 && !chat.state().selectedClient()) {
        write(stderr, QStringLiteral("Invalid argument(s): unknown provider '%1' (openai, claude, deepseek, ollama, grok)\n")
                          .arg(*invocation.llm.provider));
        exitCode = 2;
    }

    if (exitCode == 0) {
        TurnPrinter printer(!invocation.json);
        QObject::connect(&conversations, &StateControllerBase::stateChanged, &conversations,
                         [&] { printer.show(conversations.state().messages); });
        ChatMessage typed;
        typed.content = invocation.message;
        OneShot<Unit> ended;
        QObject::connect(&chat, &ChatController::turnEnded, &chat, [ended] { ended.setValue(Unit{}); });
        chat.send(SendMessage{typed});
        co_await ended.wait();
        if (printer.printedReply())
            write(stdout, QStringLiteral("\n"));
        if (printer.failed())
            exitCode = 1;

        const ConversationState &state = conversations.state();
        if (invocation.json) {
            Json messages = Json::array();
            Json reasoning = Json::array();
            for (const ChatMessage &message : state.messages) {
                messages.push_back(message.toJson());
                // The reasoning of each reply, as records of their own.
                if (message.metadata && message.metadata->is_object() && message.metadata->contains(nativewire::reasoningKey)) {
                    Json record = {{"message", toStd(message.id.value_or(QString()))},
                                   {"text", (*message.metadata)[nativewire::reasoningKey]}};
                    if (message.metadata->contains(nativewire::reasoningMsKey))
                        record["ms"] = (*message.metadata)[nativewire::reasoningMsKey];
                    reasoning.push_back(std::move(record));
                }
            }
            Json suggestionList = Json::array();
            for (const QString &suggestion : state.suggestions)
                suggestionList.push_back(toStd(suggestion));
            const Json result = {{"title", state.selectedConversation.title ? Json(toStd(*state.selectedConversation.title)) : Json()},
                                 {"messages", messages},
                                 {"reasoning", reasoning},
                                 {"suggestions", suggestionList}};
            write(stdout, indentedJson(result) + QLatin1Char('\n'));
        } else if (!state.suggestions.isEmpty()) {
            write(stderr, QStringLiteral("\n[suggestions]\n  ") + state.suggestions.join(QStringLiteral("\n  ")) + QLatin1Char('\n'));
        }
    }
    // The last value of every entry reaches the disk before the store closes.
    try {
        co_await storage->flush();
    } catch (...) {
        write(stderr, errorText(std::current_exception()) + QLatin1Char('\n'));
        exitCode = 1;
    }
    co_await servers.close();
    storage->close();
    co_return exitCode;
}

int chatCommand(const QStringList &arguments)
{
    // `chat list|search|export|import` work on the stored conversations; a turn's arguments
    // begin with an option.
    if (!arguments.isEmpty() && isConversationsAction(arguments.first()))
        return conversationsCommand(arguments);
    // Warnings about failed steps are worth seeing on standard error; debug chatter is not.
    QLoggingCategory::setFilterRules(QStringLiteral("tessary.*.debug=false"));
    Invocation invocation;
    try {
        invocation = parse(arguments);
    } catch (const Error &e) {
        write(stderr, e.text() + QLatin1Char('\n'));
        std::fputs(usageText, stderr);
        return 2;
    }
    return blockUntilDone(run(std::move(invocation)));
}

} // namespace

} // namespace tessary::cli

TESSARY_CLI_COMMAND(Chat, "chat", "chat --provider P --model M [--key K] [--url U] [--mcp NAME ...]... [--tool-calling native|prompt] [--thinking TOKENS] [--allow-tools] [--json] [--dir DIR] MESSAGE | chat list|search TEXT|export ID [--format md|json]|import FILE [--dir DIR]",
                    tessary::cli::chatCommand)
