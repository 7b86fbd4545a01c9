#pragma once

// McpClient: one running MCP server as the rest of the application holds it. Offers the
// transport operations (connect, sendRequest, sendMessage, disconnect) and the MCP requests
// (initialize, listTools, callTool, resources, prompts, completions). StdioTransport, SseTransport and StreamableHttpTransport
// implement it.
//
// Every request waits at most `requestTimeout` (30 s by default, measured on the injected
// Clock) and can be abandoned at any time: cancel the CancellationToken handed to it (the
// caller then gets CancelledError at once and a late answer is dropped, and the server hears
// "notifications/cancelled"), or simply stop awaiting the task. A request that times out is
// announced the same way. Requests the server sends to us are answered ("ping", "roots/list",
// and "elicitation/create" through the settings' Elicitor). Of its notifications, progress
// reaches the tool call it names, log messages go to serverLog(), list changes are signalled
// and an elicitation's completion goes to the Elicitor.

#include "mcp/jsonrpcmessage.h"
#include "mcp/mcpauthorizer.h"
#include "mcp/mcpserverconfig.h"
#include "mcp/processstate.h"
#include "mcp/serverlog.h"

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/oneshot.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace tessary::mcp {

class Elicitor;

// One "notifications/progress" of a tool call.
struct ToolProgress
{
    double progress = 0;
    std::optional<double> total;
    QString message;
};
using ProgressCallback = std::function<void(const ToolProgress &)>;

// Time and limits of the MCP client, injectable so that tests run in milliseconds.
struct McpClientSettings
{
    Clock *clock = &Clock::system();
    std::chrono::milliseconds requestTimeout{30'000};
    // How long tools/call waits for its answer; none: requestTimeout. When it is set, a request
    // that times out also says which limit ran out.
    std::optional<std::chrono::milliseconds> callTimeout;
    std::chrono::milliseconds connectLimit{10'000}; // an event stream's connection and headers
    std::chrono::milliseconds readinessLimit{4'000}; // then its endpoint
    std::chrono::milliseconds killAfter{2'000}; // a child that ignores the terminate signal
    // Gives the client of an HTTP server its authorizer (sign-in and tokens); unset or null: the
    // requests carry only the configured headers.
    std::function<std::shared_ptr<McpAuthorizer>(const McpServerConfig &)> authorizerFor;
    // Cancelled when the program is told to stop at once (a second Ctrl+C): a disconnect then
    // goes to the kill stage without waiting out its grace.
    CancellationToken hurry;
    // Answers the servers' elicitations; with none, elicitation is not offered to servers.
    std::shared_ptr<Elicitor> elicitor;
};

class McpClient : public QObject
{
    Q_OBJECT
public:
    static constexpr auto protocolVersion = "2024-11-05";
    // The protocol versions this client speaks, newest first; a server may answer initialize
    // with any of them, whatever was offered.
    static const QStringList &knownProtocolVersions();
    static constexpr auto clientName = "tessary";
    static constexpr int maxToolPages = 100;
    static constexpr int maxOpenElicitations = 8; // per server; further requests are refused
    // The JSON-RPC error code of a tool call that needs the user to open an address first.
    static constexpr int urlElicitationRequired = -32042;

    ~McpClient() override;

    const McpServerConfig &config() const { return m_config; }
    const McpClientSettings &settings() const { return m_settings; }
    const ProcessState &status() const { return m_status; }
    McpAuthorizer *authorizer() const { return m_authorizer.get(); }

    // Starts the child process or opens the event stream.
    virtual QCoro::Task<> connect() = 0;
    // Completes when requests can be sent: at once for stdio; for an event stream when the
    // message endpoint is known (at most `readinessLimit`; throws when the endpoint was refused).
    virtual QCoro::Task<> waitUntilReady();
    // Ends the connection for good and releases the process or HTTP resources. Requests still
    // waiting fail at once.
    virtual QCoro::Task<> disconnect() = 0;

    // "initialize" (protocol 2024-11-05), then the "notifications/initialized" notification.
    // Returns the initialize response; one naming a protocol version we do not speak fails. Only
    // the capabilities we serve are advertised: roots (always the empty list), and elicitation
    // (form and URL) when the settings name an Elicitor. A transport that negotiates a newer
    // protocol replaces it. The server's capabilities are kept (serverCapabilities()).
    virtual QCoro::Task<JsonRpcMessage> initialize();
    // "tools/list", following "nextCursor" (at most 100 pages). The returned response's result
    // holds every page's tools under "tools". toolListCut() tells whether pages were left.
    QCoro::Task<JsonRpcMessage> listTools();
    bool toolListCut() const { return m_toolListCut; }
    // "tools/call" with id "tool-call-<ms>" (made unique among pending requests). The response is
    // returned as it came, error member and all.
    // Its "progressToken" is the request id; the server's progress notifications for it go to
    // `onProgress` and each one restarts the request's time limit. A call refused with "URL
    // elicitation required" is offered to the Elicitor and sent once more when the user accepted.
    QCoro::Task<JsonRpcMessage> callTool(Json arguments, QString name, CancellationToken token = {},
                                         ProgressCallback onProgress = {});

    // "resources/list", "resources/templates/list" and "prompts/list", each following
    // "nextCursor" like listTools(); the result holds every page's items.
    QCoro::Task<JsonRpcMessage> listResources(CancellationToken token = {});
    QCoro::Task<JsonRpcMessage> listResourceTemplates(CancellationToken token = {});
    QCoro::Task<JsonRpcMessage> listPrompts(CancellationToken token = {});
    // "resources/read" of one URI.
    QCoro::Task<JsonRpcMessage> readResource(QString uri, CancellationToken token = {});
    // "prompts/get" with string arguments.
    QCoro::Task<JsonRpcMessage> getPrompt(QString name, Json arguments = Json::object(), CancellationToken token = {});
    // "completion/complete": suggestions for `argument` of a prompt ({"type": "ref/prompt",
    // "name"}) or a resource template ({"type": "ref/resource", "uri"}) given what was typed and
    // the arguments already chosen.
    QCoro::Task<JsonRpcMessage> complete(Json ref, QString argument, QString value, Json chosen = Json::object(),
                                         CancellationToken token = {});
    // The capabilities the server named in its initialize answer (an empty object before).
    const Json &serverCapabilities() const { return m_serverCapabilities; }
    bool offers(const char *capability) const { return m_serverCapabilities.contains(capability); }
    // What the server logged and, for stdio, wrote to standard error; oldest first.
    QList<ServerLogEntry> serverLog() const { return m_serverLog.entries(); }
    // Elicitations of this server waiting for the user's answer.
    int openElicitationCount() const { return int(m_openElicitations.size()); }

    // Registers, writes and waits for the response with the same id. Throws
    // InvalidArgumentError "Message ID is required!" for an empty id, TimeoutError after
    // requestTimeout, CancelledError when `token` is cancelled, or the write's own error.
    QCoro::Task<JsonRpcMessage> sendRequest(JsonRpcMessage message, CancellationToken token = {});
    // Writes one message without waiting for an answer. A cancelled `token` fails it with
    // CancelledError up to the moment the message is written, also after a wait for its turn.
    virtual QCoro::Task<> sendMessage(JsonRpcMessage message, CancellationToken token = {}) = 0;
    // Completes the pending request with the message's id; answers server requests.
    void dispatchIncoming(const JsonRpcMessage &message);

    // The server's name, or its command or URL when it has none: what notices call it. A URL is
    // shown without user information, query and fragment, which may carry keys.
    QString serverLabel() const;
    // "stdio", "sse" or "streamable-http": what `tessary-cli mcp` reports.
    virtual QString transportName() const = 0;

    int pendingRequestCount() const { return int(m_pendingRequests.size()); }
    // The last lines the server wrote to standard error (stdio only), oldest first.
    virtual QStringList standardErrorTail() const { return {}; }

Q_SIGNALS:
    void statusChanged(const tessary::mcp::ProcessState &state);
    // The server said its list of tools, resources or prompts changed.
    void toolsChanged();
    void resourcesChanged();
    void promptsChanged();
    void serverLogChanged();

protected:
    McpClient(McpServerConfig config, McpClientSettings settings, QObject *parent);

    virtual QString initializeId() const = 0;
    virtual QString toolListId() const = 0;
    virtual std::exception_ptr timeoutError(const QString &id) const = 0;
    // The initialize request offering `version`, with the capabilities and client information.
    JsonRpcMessage initializeRequest(const QString &version) const;
    // The protocol version an initialize answer names: none when it names none (an error
    // answer); throws GeneralError when it names one this client does not speak. Both
    // transports keep to this one rule.
    std::optional<QString> agreedProtocolVersion(const JsonRpcMessage &response) const;
    // The server answered initialize: its capabilities are kept, and a server that logs is told
    // to send messages from "info" up (without waiting for its answer).
    void noteInitialized(const JsonRpcMessage &response);
    void appendServerLog(ServerLogEntry entry);
    // A request waiting under `id` ended: answered, or failed, timed out or cancelled. Called
    // after it left the table.
    virtual void requestEnded(const QString &id, bool answered)
    {
        Q_UNUSED(id)
        Q_UNUSED(answered)
    }
    bool isPending(const QString &id) const { return m_pendingRequests.contains(id); }
    // A request refused with 401 or 403: whether it may be sent again, after the authorizer got
    // something better. False without an authorizer.
    QCoro::Task<bool> renewAuthorization(AuthRefusal refusal);
    // Fails the request waiting under `id`, if any.
    void failRequest(const QString &id, std::exception_ptr error);

    // Decodes one incoming line and dispatches it. Lines that are no message are dropped; a
    // message that cannot be read is dropped with a logged notice and fails the request it
    // answers at once when its id can be read.
    void handleLine(QByteArrayView line);
    void publishStatus(ProcessState state);
    void closeStatusUpdates() { m_statusClosed = true; }
    // Fails every waiting request with `error` and empties the table; open questions of the
    // server are cancelled.
    void failPendingRequests(std::exception_ptr error);

private:
    struct Waiter
    {
        QString id;
        OneShot<JsonRpcMessage> handle;
        bool announceEnd = true; // a request given up is announced (never initialize)
        qint64 deadline = 0; // the armed limit; earlier entries of m_deadlines are stale
        ProgressCallback onProgress;
        CancellationToken token; // a tool call's: stopping it cancels the elicitations it caused
        bool toolCall = false; // waits under callTimeout
    };

    QString nextToolCallId();
    void settle(quint64 ticket, std::optional<JsonRpcMessage> response, std::exception_ptr error, bool givenUp = false);
    QCoro::Task<JsonRpcMessage> sendTracked(JsonRpcMessage message, CancellationToken token, ProgressCallback onProgress);
    QCoro::Task<JsonRpcMessage> listPages(QString method, const char *key, QString id, CancellationToken token);
    QString nextRequestId(const char *prefix);
    void handleNotification(const JsonRpcMessage &message);
    void answerElicitation(const JsonRpcMessage &request);
    void cancelOpenElicitations();
    void sendAnswer(JsonRpcMessage answer);
    void announceGivenUp(const QString &id);
    // Offers the elicitations of a "URL elicitation required" refusal; true when the user
    // accepted every one.
    QCoro::Task<bool> offerRequiredUrls(Json error, CancellationToken token);
    void armTimeout(quint64 ticket);
    // The limit a request waits under, and the error that says it ran out.
    std::chrono::milliseconds limitOf(const Waiter &waiter) const;
    std::exception_ptr limitError(const Waiter &waiter) const;
    void scheduleSweep();
    void sweep();
    void answerServerRequest(const JsonRpcMessage &request);

    McpServerConfig m_config;
    McpClientSettings m_settings;
    std::shared_ptr<McpAuthorizer> m_authorizer;
    ProcessState m_status;
    bool m_statusClosed = false;
    // pendingRequests: request id to the ticket of the request waiting under it. A request whose
    // id was taken over by a later one keeps waiting under its ticket until its own limit.
    QHash<QString, quint64> m_pendingRequests;
    std::map<quint64, Waiter> m_waiters;
    std::multimap<qint64, quint64> m_deadlines; // armed limits; one clock call waits for the first
    quint64 m_nextTicket = 1;
    QObject *m_sweepCall = nullptr; // the context of that call; deleting it cancels the call
    qint64 m_lastToolCallMs = -1;
    static constexpr int maxLoggedRefusals = 10;
    // Answers to the server's own requests not yet taken by the server (stdio: not yet in the
    // pipe; HTTP: POSTs not yet acknowledged). One answer is always let through.
    static constexpr int maxAnswersInFlight = 32;
    static constexpr qsizetype maxAnswerBytesInFlight = 1024 * 1024;
    int m_answersInFlight = 0;
    qsizetype m_answerBytesInFlight = 0;
    bool m_loggedDroppedRequests = false;
    int m_refusedMessages = 0;
    bool m_toolListCut = false;
    int m_sameMsToolCalls = 0;
    quint64 m_nextRequestNumber = 1;
    Json m_serverCapabilities = Json::object();
    ServerLog m_serverLog;
    // Elicitations waiting for the user, by the server's request id; cancelling the token
    // answers "cancel".
    QHash<QString, std::pair<quint64, CancellationToken>> m_openElicitations;
    bool m_questionsClosed = false; // the connection ended: questions are no longer answered
};

using McpClientPtr = std::shared_ptr<McpClient>;

} // namespace tessary::mcp
