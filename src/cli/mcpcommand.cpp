// tessary-cli mcp: the user's "test this server" tool, over the same client code as the app.
//   tessary-cli mcp tools SERVER              (and each tool's token count on standard error)
//   tessary-cli mcp call SERVER TOOL [ARGUMENTS_JSON]
//   tessary-cli mcp resources SERVER          (its resources and resource templates)
//   tessary-cli mcp read SERVER URI
//   tessary-cli mcp prompts SERVER
//   tessary-cli mcp prompt SERVER NAME [ARGUMENTS_JSON]   (the prompt's messages)
//   tessary-cli mcp logout --url URL [--dir DIR]
// SERVER is --command CMD [--arg A]... [--env NAME=VALUE]... (stdio) or --url URL
// [--header "Name: value"]... [--transport streamable-http|sse] [sign-in options] (HTTP; the
// transport is chosen by the server's answer unless named, and the one used is said on standard
// error).
//
// A server that asks the user something (elicitation) is answered on the terminal, question by
// question, or with --elicit accept-defaults|decline for scripted use. A call's progress goes to
// standard error.
//
// An HTTP server that demands a sign-in gets one: the authorization page is opened with the
// BROWSER command when it is set, else its address is printed to be opened by hand. The tokens
// are kept in the store named by --dir (its key as `chat --dir` keeps it); without --dir they
// last for this run only. --oauth-client-id/--oauth-client-secret/--oauth-private-key name a
// client registered beforehand; --oauth-client-credentials gets tokens without a browser. The
// secret may also come from --oauth-client-secret-file or TESSARY_OAUTH_CLIENT_SECRET, which,
// unlike the command line, other users of the machine cannot read in the process list.
// logout forgets the tokens of a server (revoking them where the server offers it), in the store
// named by --dir or else the app's.

#include "command.h"
#include "mcpmanage.h"
#include "optionvalue.h"

#include "mcp/auth/authstore.h"
#include "mcp/auth/browserlaunch.h"
#include "mcp/auth/clientmetadata.h"
#include "mcp/auth/oauthauthorizer.h"
#include "mcp/elicitationqueue.h"
#include "mcp/mcpcontroller.h"
#include "mcp/toolresult.h"
#include "llm/tooltokens.h"
#include "terminalelicitor.h"
#include "storage/startup.h"
#include "storage/storagelocation.h"
#include "storage/storefiles.h"

#include "base/blockingwait.h"
#include "base/errors.h"
#include "base/stopsignals.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace tessary::cli {

namespace {

using mcp::JsonRpcMessage;
using mcp::McpClientPtr;

const char *const usageText =
    "usage: tessary-cli mcp tools SERVER   (each tool's token count goes to standard error)\n"
    "       tessary-cli mcp call SERVER TOOL [ARGUMENTS_JSON]\n"
    "       tessary-cli mcp resources SERVER\n"
    "       tessary-cli mcp read SERVER URI\n"
    "       tessary-cli mcp prompts SERVER\n"
    "       tessary-cli mcp prompt SERVER NAME [ARGUMENTS_JSON]\n"
    "       tessary-cli mcp logout --url URL [--dir DIR]\n"
    "SERVER: --command CMD [--arg A]... [--env NAME=VALUE]...   (a stdio server)\n"
    "        --url URL [--header 'Name: value']... [--transport streamable-http|sse]\n"
    "              [--dir DIR] [--oauth-client-id ID [--oauth-client-secret-file FILE]\n"
    "              [--oauth-client-secret SECRET] [--oauth-private-key PEM_FILE]\n"
    "              [--oauth-client-credentials]] [--oauth-client-metadata-url URL]   (an HTTP server)\n"
    "        [--elicit ask|accept-defaults|decline]   (how a server's questions are answered)\n"
    "A server that demands a sign-in opens the BROWSER command, or prints the address to open.\n"
    "The client secret is read from FILE (its first line), else from TESSARY_OAUTH_CLIENT_SECRET;\n"
    "--oauth-client-secret SECRET also works, but other users of this machine can read it in the\n"
    "process list.\n"
    "The configured servers: tessary-cli mcp list|enable|disable|import|export (see their usage).\n";

constexpr qsizetype maxKeyFileBytes = 64 * 1024;
constexpr char clientSecretVariable[] = "TESSARY_OAUTH_CLIENT_SECRET";

// A small file's content; throws InvalidArgumentError naming `option` when it cannot be read.
QByteArray readSmallFile(const QString &option, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxKeyFileBytes)
        throw InvalidArgumentError(QStringLiteral("%1: %2 cannot be read").arg(option, path));
    return file.readAll();
}

struct Invocation
{
    QString action;
    Json server = Json::object();
    QStringList positionals;
    QString directory;
    mcp::OAuthSettings oauth;
    TerminalElicitor::Mode elicit = TerminalElicitor::Mode::Ask;
};

// How many positional arguments each action takes: at least, at most.
std::optional<std::pair<qsizetype, qsizetype>> positionalsOf(const QString &action)
{
    if (action == QLatin1String("tools") || action == QLatin1String("resources") || action == QLatin1String("prompts")
        || action == QLatin1String("logout"))
        return std::pair<qsizetype, qsizetype>{0, 0};
    if (action == QLatin1String("call") || action == QLatin1String("prompt"))
        return std::pair<qsizetype, qsizetype>{1, 2};
    if (action == QLatin1String("read"))
        return std::pair<qsizetype, qsizetype>{1, 1};
    return std::nullopt;
}

// Throws InvalidArgumentError with a readable message on a malformed command line.
Invocation parse(const QStringList &arguments)
{
    Invocation out;
    if (arguments.isEmpty())
        throw InvalidArgumentError(QStringLiteral("missing action (tools, call, resources, read, prompts or prompt)"));
    out.action = arguments.first();
    const auto wanted = positionalsOf(out.action);
    if (!wanted)
        throw InvalidArgumentError(QStringLiteral("unknown action '%1'").arg(out.action));
    out.oauth.clientMetadataUrl = mcp::builtClientMetadataUrl();
    bool signInOptions = false;
    bool secretGiven = false;
    std::optional<QString> command;
    std::optional<QString> url;
    std::optional<QString> transport;
    Json args = Json::array();
    Json env = Json::object();
    Json headers = Json::object();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &token = arguments.at(i);
        const auto value = [&] { return optionValue(arguments, i); };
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
        } else if (token == QLatin1String("--elicit")) {
            const QString mode = value();
            if (mode == QLatin1String("ask"))
                out.elicit = TerminalElicitor::Mode::Ask;
            else if (mode == QLatin1String("accept-defaults"))
                out.elicit = TerminalElicitor::Mode::AcceptDefaults;
            else if (mode == QLatin1String("decline"))
                out.elicit = TerminalElicitor::Mode::Decline;
            else
                throw InvalidArgumentError(QStringLiteral("--elicit takes ask, accept-defaults or decline"));
        } else if (token == QLatin1String("--dir")) {
            out.directory = value();
        } else if (token == QLatin1String("--oauth-client-id")) {
            out.oauth.clientId = value();
            signInOptions = true;
        } else if (token == QLatin1String("--oauth-client-secret")) {
            if (secretGiven)
                throw InvalidArgumentError(QStringLiteral("give the client secret once"));
            out.oauth.clientSecret = value();
            secretGiven = true;
            signInOptions = true;
        } else if (token == QLatin1String("--oauth-client-secret-file")) {
            if (secretGiven)
                throw InvalidArgumentError(QStringLiteral("give the client secret once"));
            // The first line: a file written with echo ends in a line break that is no part of it.
            const QByteArray content = readSmallFile(token, value());
            const qsizetype end = content.indexOf('\n');
            out.oauth.clientSecret = QString::fromUtf8(end < 0 ? content : content.left(end)).remove(QLatin1Char('\r'));
            if (out.oauth.clientSecret.isEmpty())
                throw InvalidArgumentError(QStringLiteral("--oauth-client-secret-file: the file holds no secret"));
            secretGiven = true;
            signInOptions = true;
        } else if (token == QLatin1String("--oauth-private-key")) {
            out.oauth.privateKeyPem = readSmallFile(token, value());
            signInOptions = true;
        } else if (token == QLatin1String("--oauth-client-credentials")) {
            out.oauth.clientCredentials = true;
            signInOptions = true;
        } else if (token == QLatin1String("--oauth-client-metadata-url")) {
            out.oauth.clientMetadataUrl = value();
            if (!out.oauth.clientMetadataUrl.startsWith(QLatin1String("https://")))
                throw InvalidArgumentError(QStringLiteral("--oauth-client-metadata-url must be an https URL"));
        } else {
            out.positionals.append(token);
        }
    }
    // The setting serves a client named on the command line, and is never passed on.
    const QString secretSetting = qEnvironmentVariable(clientSecretVariable);
    qunsetenv(clientSecretVariable);
    if (!secretGiven && !secretSetting.isEmpty() && !out.oauth.clientId.isEmpty())
        out.oauth.clientSecret = secretSetting;
    if (command.has_value() == url.has_value())
        throw InvalidArgumentError(QStringLiteral("give the server as either --command or --url"));
    if (url && !mcp::McpServerConfig::isHttpCommand(*url))
        throw InvalidArgumentError(QStringLiteral("--url must be an http or https URL"));
    if (command && (!headers.empty() || transport || signInOptions || !out.directory.isEmpty()))
        throw InvalidArgumentError(QStringLiteral("--header, --transport, --dir and the --oauth options go with --url"));
    if ((!out.oauth.clientSecret.isEmpty() || !out.oauth.privateKeyPem.isEmpty()) && out.oauth.clientId.isEmpty())
        throw InvalidArgumentError(QStringLiteral("--oauth-client-secret and --oauth-private-key need --oauth-client-id"));
    if (out.oauth.clientCredentials && out.oauth.clientSecret.isEmpty() && out.oauth.privateKeyPem.isEmpty())
        throw InvalidArgumentError(QStringLiteral("--oauth-client-credentials needs --oauth-client-secret or --oauth-private-key"));
    if (!out.oauth.privateKeyPem.isEmpty())
        mcp::ClientAssertion check(out.oauth.privateKeyPem); // a key that cannot sign is a usage error
    if (out.action == QLatin1String("logout") && !url)
        throw InvalidArgumentError(QStringLiteral("logout takes the server as --url"));
    out.server = Json{{"command", toStd(command ? *command : *url)}, {"args", args}, {"env", env}};
    if (!headers.empty())
        out.server["headers"] = std::move(headers);
    if (transport)
        out.server["transport"] = toStd(*transport);
    // Checked here, so that a bad header is a usage error before anything is sent.
    mcp::McpServerConfig::fromJson(out.server);
    if (out.positionals.size() < wanted->first || out.positionals.size() > wanted->second)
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

// A store named on the command line keeps its key beside it (as `chat --dir` made it); the app's
// store is opened with the app's key and never given a new one.
QCoro::Task<std::unique_ptr<StateStorage>> openStore(QString directory, bool named)
{
    StartupOptions options;
    options.storageDirectory = directory;
    options.moveLegacyStore = false;
    if (named) {
        options.passphraseOptions.keyFileDirectory = directory;
        options.passphraseOptions.useKeychain = false;
    } else {
        options.passphraseOptions.keyFileDirectory = defaultStorageDirectory();
        options.passphraseOptions.createIfMissing = false;
    }
    auto opening = openStateStore(std::move(options));
    StartedStore started = co_await std::move(opening);
    co_return std::move(started.storage);
}

// The sign-in page goes to the BROWSER command when one is set, else to the user to open.
void openSignInPage(const QUrl &url)
{
    if (const auto command = mcp::browserCommand(qEnvironmentVariable("BROWSER"), url); command && mcp::launchBrowser(*command)) {
        print(stderr, QStringLiteral("Signing in: the authorization page was opened with the BROWSER command."));
        return;
    }
    print(stderr, QStringLiteral("To sign in, open this address in a browser (waiting up to 5 minutes):"));
    print(stderr, url.toString(QUrl::FullyEncoded));
}

QCoro::Task<int> logout(Invocation invocation)
{
    const QString url = toQString(invocation.server["command"].get<std::string>());
    const bool named = !invocation.directory.isEmpty();
    const QString directory = named ? invocation.directory : defaultStorageDirectory();
    std::unique_ptr<StateStorage> storage;
    try {
        if (!QFile::exists(StoreFiles::dataPath(directory)))
            throw InvalidArgumentError(QStringLiteral("there is no store in %1").arg(directory));
        storage = co_await openStore(directory, named);
    } catch (...) {
        print(stderr, errorText(std::current_exception()));
        co_return 1;
    }
    auto store = std::make_shared<mcp::AuthStore>(storage.get());
    mcp::OAuthAuthorizer authorizer(url, invocation.oauth, store, nullptr);
    const bool signedIn = authorizer.isSignedIn();
    if (signedIn)
        co_await authorizer.signOut();
    co_await storage->flush();
    storage->close();
    print(stderr, signedIn ? QStringLiteral("Signed out of %1").arg(mcp::shownAuthUrl(QUrl(url)))
                           : QStringLiteral("No sign-in is kept for %1").arg(mcp::shownAuthUrl(QUrl(url))));
    co_return signedIn ? 0 : 1;
}

// The list under `key` of a list response, printed; 1 when there is none.
int printList(const JsonRpcMessage &response, const char *key, const char *method)
{
    const Json list = response.result.is_object() ? response.result.value(key, Json()) : Json();
    if (!list.is_array()) {
        print(stderr, QStringLiteral("Bad state: The %1 result holds no \"%2\" list").arg(QLatin1String(method), QLatin1String(key)));
        return 1;
    }
    print(stdout, indentedJson(list));
    return 0;
}

// Beside the tool list, on standard error: what each tool's part of the tool-use prompt costs,
// and all of them together.
void printToolTokens(const JsonRpcMessage &response)
{
    const Json tools = response.result.value("tools", Json::array());
    qsizetype total = 0;
    for (const Json &tool : tools) {
        const qsizetype count = ToolTokens::countNow(tool);
        total += count;
        print(stderr, QStringLiteral("\u2248 %1 tokens  %2").arg(count, 6).arg(readTextField(tool, "name").value_or(QString())));
    }
    print(stderr, QStringLiteral("\u2248 %1 tokens  in all (o200k_base; approximate for models with other tokenizers)").arg(total, 6));
}

// A prompt's messages as "role: text" blocks; content other than text described.
void printPromptMessages(const Json &result)
{
    const Json messages = result.is_object() ? result.value("messages", Json::array()) : Json::array();
    if (result.is_object() && result.value("description", Json()).is_string())
        print(stderr, QStringLiteral("(") + toQString(result["description"].get<std::string>()) + QLatin1Char(')'));
    for (const Json &message : messages) {
        if (!message.is_object())
            continue;
        const QString role = message.value("role", Json()).is_string() ? toQString(message["role"].get<std::string>()) : QStringLiteral("?");
        const Json content = message.value("content", Json());
        QStringList parts;
        for (const Json &item : content.is_array() ? content : Json::array({content}))
            if (item.is_object())
                parts.append(mcp::ToolResult::itemText(item));
        print(stdout, role + QStringLiteral(": ") + parts.join(QLatin1Char('\n')));
    }
}

QCoro::Task<int> perform(McpClientPtr client, const Invocation &invocation, Json arguments)
{
    const QString &action = invocation.action;
    // (No co_await inside a conditional expression: the compiler mishandles it.)
    JsonRpcMessage response;
    if (action == QLatin1String("resources")) {
        if (!client->offers("resources")) {
            print(stderr, QStringLiteral("%1 offers no resources").arg(client->serverLabel()));
            co_return 1;
        }
        response = co_await client->listResources();
        if (carriesError(response)) {
            print(stderr, rpcErrorText(*response.error));
            co_return 1;
        }
        JsonRpcMessage templates = co_await client->listResourceTemplates();
        Json out{{"resources", response.result.value("resources", Json::array())},
                 {"resourceTemplates", carriesError(templates) ? Json::array() : templates.result.value("resourceTemplates", Json::array())}};
        print(stdout, indentedJson(out));
        co_return 0;
    }
    if (action == QLatin1String("tools")) {
        response = co_await client->listTools();
    } else if (action == QLatin1String("prompts")) {
        response = co_await client->listPrompts();
    } else if (action == QLatin1String("read")) {
        response = co_await client->readResource(invocation.positionals.first());
    } else if (action == QLatin1String("prompt")) {
        response = co_await client->getPrompt(invocation.positionals.first(), arguments);
    } else {
        const auto progress = [](const mcp::ToolProgress &step) {
            QString text = QStringLiteral("progress: ") + QString::number(step.progress);
            if (step.total)
                text += QLatin1Char('/') + QString::number(*step.total);
            if (!step.message.isEmpty())
                text += QLatin1Char(' ') + step.message;
            print(stderr, text);
        };
        response = co_await client->callTool(arguments, invocation.positionals.first(), {}, progress);
    }
    if (carriesError(response)) {
        print(stderr, rpcErrorText(*response.error));
        co_return 1;
    }
    if (action == QLatin1String("tools")) {
        const int status = printList(response, "tools", "tools/list");
        if (status == 0)
            printToolTokens(response);
        co_return status;
    }
    if (action == QLatin1String("prompts"))
        co_return printList(response, "prompts", "prompts/list");
    if (action == QLatin1String("prompt"))
        printPromptMessages(response.result);
    else
        print(stdout, indentedJson(response.result));
    co_return 0;
}

QCoro::Task<int> run(Invocation invocation)
{
    Json arguments = Json::object();
    if (invocation.positionals.size() > 1) {
        const auto parsed = parseJson(invocation.positionals.at(1).toUtf8());
        if (!parsed || !parsed->is_object()) {
            print(stderr, QStringLiteral("Invalid argument(s): ARGUMENTS_JSON must be a JSON object"));
            co_return 2;
        }
        arguments = *parsed;
    }

    // Where sign-in tokens are kept: the named store, else one that goes with the run. A stdio
    // server takes its keys from its environment and needs none.
    const bool http = mcp::McpServerConfig::fromJson(invocation.server).isHttp();
    std::unique_ptr<QTemporaryDir> temporary;
    QString directory = invocation.directory;
    if (directory.isEmpty() && http) {
        temporary = std::make_unique<QTemporaryDir>();
        directory = temporary->path();
    }
    std::unique_ptr<StateStorage> storage;
    try {
        if (temporary && !temporary->isValid())
            throw GeneralError(QStringLiteral("cannot create a temporary store"));
        if (http)
            storage = co_await openStore(directory, true);
    } catch (...) {
        print(stderr, errorText(std::current_exception()));
        co_return 1;
    }
    const auto authStore = std::make_shared<mcp::AuthStore>(storage.get());
    // One authorizer for the server, whichever transport it ends up speaking.
    std::shared_ptr<mcp::OAuthAuthorizer> authorizer;
    mcp::McpClientSettings settings;
    settings.elicitor = std::make_shared<mcp::ElicitationQueue>(std::make_shared<TerminalElicitor>(invocation.elicit));
    settings.authorizerFor = [&authorizer, authStore, oauth = invocation.oauth](const mcp::McpServerConfig &config) {
        if (!authorizer)
            authorizer = std::make_shared<mcp::OAuthAuthorizer>(config.command.value_or(QString()), oauth, authStore, &openSignInPage);
        return std::static_pointer_cast<mcp::McpAuthorizer>(authorizer);
    };

    McpClientPtr client;
    int code = 0;
    std::exception_ptr failure;
    std::unique_ptr<QObject> stopGuard;
    // A second stop signal skips the server's grace: it is killed at once.
    const auto disconnectOnStop = [&stopGuard, &settings](McpClientPtr running) {
        stopGuard.reset(); // one guard at a time: the old one would restore the default handlers
        stopGuard = closeThenStopOnSignals([running]() -> QCoro::Task<> { co_await running->disconnect(); }, settings.hurry,
                                           settings.killAfter);
    };
    try {
        const mcp::McpServerConfig config = mcp::McpServerConfig::fromJson(invocation.server);
        if (config.isHttp()) {
            // No process to leave behind: a stop while the transport is chosen just ends the command.
            stopGuard = closeThenStopOnSignals([]() -> QCoro::Task<> { co_return; });
            client = co_await mcp::openMcpClient(config, settings);
            disconnectOnStop(client);
            print(stderr, QStringLiteral("transport: ") + client->transportName());
        } else {
            client = mcp::makeMcpClient(config, settings);
            disconnectOnStop(client);
            co_await client->connect();
            co_await client->waitUntilReady();
            co_await client->initialize();
        }
        code = co_await perform(client, invocation, arguments);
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
    if (storage) {
        co_await storage->flush();
        storage->close();
    }
    co_return code;
}

int mcpCommand(const QStringList &arguments)
{
    if (!arguments.isEmpty() && isMcpManageAction(arguments.first()))
        return mcpManage(arguments);
    Invocation invocation;
    try {
        invocation = parse(arguments);
    } catch (const Error &e) {
        print(stderr, e.text());
        std::fputs(usageText, stderr);
        return 2;
    }
    if (invocation.action == QLatin1String("logout"))
        return blockUntilDone(logout(std::move(invocation)));
    return blockUntilDone(run(std::move(invocation)));
}

} // namespace

} // namespace tessary::cli

TESSARY_CLI_COMMAND(Mcp, "mcp", "mcp tools|call|resources|read|prompts|prompt|logout SERVER ...   try an MCP server's tools, resources and prompts, signing in when asked;\n"
                    "  mcp list|enable|disable|import|export [--dir DIR]   manage the configured servers",
                    tessary::cli::mcpCommand)
