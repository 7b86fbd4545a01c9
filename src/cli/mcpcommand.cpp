// tessary-cli mcp: the user's "test this server" tool, over the same client code as the app.
//   tessary-cli mcp tools SERVER
//   tessary-cli mcp call SERVER TOOL [ARGUMENTS_JSON]
// SERVER is --command CMD [--arg A]... [--env NAME=VALUE]... (stdio) or --url URL
// [--header "Name: value"]... [--transport streamable-http|sse] (HTTP; the transport is chosen by
// the server's answer unless named, and the one used is said on standard error).

#include "command.h"

#include "mcp/mcpcontroller.h"

#include "base/blockingwait.h"
#include "base/errors.h"
#include "base/stopsignals.h"

#include <QCoreApplication>

#include <cstdio>

namespace tessary::cli {

namespace {

using mcp::JsonRpcMessage;
using mcp::McpClientPtr;

const char *const usageText =
    "usage: tessary-cli mcp tools SERVER\n"
    "       tessary-cli mcp call SERVER TOOL [ARGUMENTS_JSON]\n"
    "SERVER: --command CMD [--arg A]... [--env NAME=VALUE]...   (a stdio server)\n"
    "        --url URL [--header 'Name: value']... [--transport streamable-http|sse]\n"
    "                                                           (an HTTP server)\n";

struct Invocation
{
    QString action;
    Json server = Json::object();
    QStringList positionals;
};

// Throws InvalidArgumentError with a readable message on a malformed command line.
Invocation parse(const QStringList &arguments)
{
    Invocation out;
    if (arguments.isEmpty())
        throw InvalidArgumentError(QStringLiteral("missing action (tools or call)"));
    out.action = arguments.first();
    if (out.action != QLatin1String("tools") && out.action != QLatin1String("call"))
        throw InvalidArgumentError(QStringLiteral("unknown action '%1'").arg(out.action));
    std::optional<QString> command;
    std::optional<QString> url;
    std::optional<QString> transport;
    Json args = Json::array();
    Json env = Json::object();
    Json headers = Json::object();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &token = arguments.at(i);
        const auto value = [&]() -> QString {
            if (i + 1 >= arguments.size())
                throw InvalidArgumentError(QStringLiteral("%1 needs a value").arg(token));
            return arguments.at(++i);
        };
        if (token == QLatin1String("--command")) {
            command = value();
        } else if (token == QLatin1String("--url")) {
            url = value();
        } else if (token == QLatin1String("--arg")) {
            args.push_back(toStd(value()));
        } else if (token == QLatin1String("--env")) {
            const QString pair = value();
            const qsizetype equals = pair.indexOf(QLatin1Char('='));
            if (equals <= 0)
                throw InvalidArgumentError(QStringLiteral("--env wants NAME=VALUE, not '%1'").arg(pair));
            env[toStd(pair.left(equals))] = toStd(pair.mid(equals + 1));
        } else if (token == QLatin1String("--header")) {
            const QString header = value();
            const qsizetype colon = header.indexOf(QLatin1Char(':'));
            if (colon <= 0)
                throw InvalidArgumentError(QStringLiteral("--header wants \"Name: value\""));
            headers[toStd(header.left(colon).trimmed())] = toStd(header.mid(colon + 1).trimmed());
        } else if (token == QLatin1String("--transport")) {
            transport = value();
        } else {
            out.positionals.append(token);
        }
    }
    if (command.has_value() == url.has_value())
        throw InvalidArgumentError(QStringLiteral("give the server as either --command or --url"));
    if (url && !mcp::McpServerConfig::isHttpCommand(*url))
        throw InvalidArgumentError(QStringLiteral("--url must be an http or https URL"));
    if (command && (!headers.empty() || transport))
        throw InvalidArgumentError(QStringLiteral("--header and --transport go with --url"));
    out.server = Json{{"command", toStd(command ? *command : *url)}, {"args", args}, {"env", env}};
    if (!headers.empty())
        out.server["headers"] = std::move(headers);
    if (transport)
        out.server["transport"] = toStd(*transport);
    // Checked here, so that a bad header is a usage error before anything is sent.
    mcp::McpServerConfig::fromJson(out.server);
    const qsizetype wanted = out.action == QLatin1String("tools") ? 0 : 1;
    if (out.positionals.size() < wanted || out.positionals.size() > wanted * 2)
        throw InvalidArgumentError(QStringLiteral("unexpected arguments: %1").arg(out.positionals.join(QLatin1Char(' '))));
    return out;
}

void print(FILE *out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fputc('\n', out);
}

bool carriesError(const JsonRpcMessage &response)
{
    return response.error && (response.error->code || response.error->message || !response.error->data.is_null());
}

QString rpcErrorText(const mcp::JsonRpcError &error)
{
    QString text = QStringLiteral("JSON-RPC error");
    if (error.code)
        text += QLatin1Char(' ') + QString::number(*error.code);
    text += QStringLiteral(": ") + error.message.value_or(QStringLiteral("(no message)"));
    if (!error.data.is_null())
        text += QLatin1Char(' ') + compactJson(error.data);
    return text;
}

QCoro::Task<int> run(Invocation invocation)
{
    Json arguments = Json::object();
    if (invocation.action == QLatin1String("call") && invocation.positionals.size() > 1) {
        const auto parsed = parseJson(invocation.positionals.at(1).toUtf8());
        if (!parsed || !parsed->is_object()) {
            print(stderr, QStringLiteral("Invalid argument(s): ARGUMENTS_JSON must be a JSON object"));
            co_return 2;
        }
        arguments = *parsed;
    }

    McpClientPtr client;
    int code = 0;
    std::exception_ptr failure;
    std::unique_ptr<QObject> stopGuard;
    try {
        const mcp::McpServerConfig config = mcp::McpServerConfig::fromJson(invocation.server);
        if (config.isHttp()) {
            // No process to leave behind: a stop while the transport is chosen just ends the command.
            stopGuard = closeThenStopOnSignals([]() -> QCoro::Task<> { co_return; });
            client = co_await mcp::openMcpClient(config);
            stopGuard = closeThenStopOnSignals([client]() -> QCoro::Task<> { co_await client->disconnect(); });
            print(stderr, QStringLiteral("transport: ") + client->transportName());
        } else {
            client = mcp::makeMcpClient(config);
            stopGuard = closeThenStopOnSignals([client]() -> QCoro::Task<> { co_await client->disconnect(); });
            co_await client->connect();
            co_await client->waitUntilReady();
            co_await client->initialize();
        }
        // (No co_await inside a conditional expression: the compiler mishandles it.)
        JsonRpcMessage response;
        if (invocation.action == QLatin1String("tools"))
            response = co_await client->listTools();
        else
            response = co_await client->callTool(arguments, invocation.positionals.first());
        if (carriesError(response)) {
            print(stderr, rpcErrorText(*response.error));
            code = 1;
        } else if (invocation.action == QLatin1String("tools")) {
            const Json tools = response.result.is_object() ? response.result.value("tools", Json()) : Json();
            if (!tools.is_array()) {
                print(stderr, QStringLiteral("Bad state: The tools/list result holds no \"tools\" list"));
                code = 1;
            } else {
                print(stdout, indentedJson(tools));
            }
        } else {
            print(stdout, indentedJson(response.result));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        print(stderr, errorText(failure));
        if (client && client->status().type == mcp::ProcessStateType::error && client->status().error
            && client->status().error != failure)
            print(stderr, QStringLiteral("(connection: %1)").arg(errorText(client->status().error)));
        if (client && !client->standardErrorTail().isEmpty()) {
            print(stderr, QStringLiteral("--- the server's standard error (last lines) ---"));
            print(stderr, client->standardErrorTail().join(QLatin1Char('\n')));
        }
        code = 1;
    }
    if (client)
        co_await client->disconnect();
    co_return code;
}

int mcpCommand(const QStringList &arguments)
{
    Invocation invocation;
    try {
        invocation = parse(arguments);
    } catch (const Error &e) {
        print(stderr, e.text());
        std::fputs(usageText, stderr);
        return 2;
    }
    return blockUntilDone(run(std::move(invocation)));
}

} // namespace

} // namespace tessary::cli

TESSARY_CLI_COMMAND(Mcp, "mcp", "mcp tools|call SERVER [TOOL [ARGUMENTS_JSON]]   list or call an MCP server's tools",
                    tessary::cli::mcpCommand)
