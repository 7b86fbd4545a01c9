#pragma once

// McpClient: one running MCP server as the rest of the application holds it. Offers the
// transport operations (connect, sendRequest, sendMessage, disconnect) and the MCP requests
// (initialize, listTools, callTool). StdioTransport, SseTransport and StreamableHttpTransport
// implement it.
//
// Every request waits at most `requestTimeout` (30 s by default, measured on the injected
// Clock) and can be abandoned at any time: cancel the CancellationToken handed to it (the
// caller then gets CancelledError at once and a late answer is dropped), or simply stop
// awaiting the task. Requests the server sends to us are answered ("ping", "roots/list");
// its notifications are ignored.

#include "mcp/jsonrpcmessage.h"
#include "mcp/mcpauthorizer.h"
#include "mcp/mcpserverconfig.h"
#include "mcp/processstate.h"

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

// Time and limits of the MCP client, injectable so that tests run in milliseconds.
struct McpClientSettings
{
    Clock *clock = &Clock::system();
    std::chrono::milliseconds requestTimeout{30'000};
    std::chrono::milliseconds connectLimit{10'000}; // an event stream's connection and headers
    std::chrono::milliseconds readinessLimit{4'000}; // then its endpoint
    std::chrono::milliseconds killAfter{2'000}; // a child that ignores the terminate signal
    // Gives the client of an HTTP server its authorizer (sign-in and tokens); unset or null: the
    // requests carry only the configured headers.
    std::function<std::shared_ptr<McpAuthorizer>(const McpServerConfig &)> authorizerFor;
    // Cancelled when the program is told to stop at once (a second Ctrl+C): a disconnect then
    // goes to the kill stage without waiting out its grace.
    CancellationToken hurry;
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
    // Returns the initialize response; one naming a protocol version we do not speak fails. Only the capability we serve is advertised:
    // roots (always the empty list). A transport that negotiates a newer protocol replaces it.
    virtual QCoro::Task<JsonRpcMessage> initialize();
    // "tools/list", following "nextCursor" (at most 100 pages). The returned response's result
    // holds every page's tools under "tools". toolListCut() tells whether pages were left.
    QCoro::Task<JsonRpcMessage> listTools();
    bool toolListCut() const { return m_toolListCut; }
    // "tools/call" with id "tool-call-<ms>" (made unique among pending requests). The response is
    // returned as it came, error member and all.
    QCoro::Task<JsonRpcMessage> callTool(Json arguments, QString name, CancellationToken token = {});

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
    // Fails every waiting request with `error` and empties the table.
    void failPendingRequests(std::exception_ptr error);

private:
    struct Waiter
    {
        QString id;
        OneShot<JsonRpcMessage> handle;
    };

    QString nextToolCallId();
    void settle(quint64 ticket, std::optional<JsonRpcMessage> response, std::exception_ptr error);
    void armTimeout(quint64 ticket);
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
};

using McpClientPtr = std::shared_ptr<McpClient>;

} // namespace tessary::mcp
