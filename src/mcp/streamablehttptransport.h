#pragma once

// StreamableHttpTransport: an MCP server behind one HTTP endpoint, the current way remote servers
// are offered. Every message is a POST to the endpoint; the answer to a request comes back as
// one JSON body or as an event stream that may carry the server's own requests and
// notifications before the answer. The session the server names on "initialize"
// (Mcp-Session-Id) and the negotiated protocol version go with every later request.
//
// After initialization a GET opens the server's own event stream when it offers one (405: it
// does not). A stream that breaks after an event with an id is resumed by a GET with
// Last-Event-ID, after the wait the server asked for ("retry") or 1, 2, 4, 8, 16 s; five
// attempts in a row without a message end it, and a request whose answer was on it then fails.
// A 404 to a request that carried the session means the server ended the session: a new one is
// started (once per request) and the request sent again. disconnect() sends DELETE for the
// session and closes every stream.
//
// Bounds: events and JSON bodies at 32 MiB, messages nested at most maxJsonDepth, the wait for
// a request's answer at requestTimeout, redirects only within the endpoint's origin (a message
// redirected by 307 or 308 is posted again to the target, at most maxRedirects times).

#include "mcp/httpreply.h"
#include "mcp/mcpclient.h"

#include "llm/streamframer.h"

#include "base/firstof.h"

#include <QByteArray>
#include <QPointer>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

class QNetworkReply;
class QNetworkRequest;

namespace tessary::mcp {

class StreamableHttpTransport : public McpClient
{
    Q_OBJECT
public:
    // Offered on initialize; the server may answer with any of knownProtocolVersions().
    static constexpr auto latestProtocolVersion = "2025-11-25";
    static constexpr int maxStreamRetries = 5;
    static constexpr qint64 minRetryMs = 250; // a server asking for less would have us spin
    static constexpr qint64 maxRetryMs = 60'000;
    static constexpr qsizetype maxSessionIdBytes = 1024;
    static constexpr std::chrono::milliseconds deleteLimit{2'000}; // the goodbye is not waited on longer

    explicit StreamableHttpTransport(McpServerConfig config, McpClientSettings settings = {}, QObject *parent = nullptr);
    ~StreamableHttpTransport() override;

    // Nothing goes over the network before initialize. Throws BadStateError without a URL.
    QCoro::Task<> connect() override;
    // Starts the session: initialize offering the latest protocol, the version the server
    // answered checked and kept, the initialized notification, then the server's GET stream.
    // Throws McpHttpError when the endpoint refuses the POST (400, 404 and 405 mean it speaks
    // no Streamable HTTP), GeneralError on a protocol version we do not know.
    QCoro::Task<JsonRpcMessage> initialize() override;
    QCoro::Task<> disconnect() override;
    // Requests complete here once the server accepted them (its answer's headers are in); the
    // answer is read on its own. Other messages complete when the server acknowledged them.
    QCoro::Task<> sendMessage(JsonRpcMessage message, CancellationToken token = {}) override;
    QString transportName() const override { return QStringLiteral("streamable-http"); }

    const std::optional<QByteArray> &sessionId() const { return m_sessionId; }
    const QString &protocolVersionInUse() const { return m_protocolVersion; }
    bool isListening() const { return m_listenStream != 0; }
    int openStreamCount() const { return int(m_streams.size()); }

Q_SIGNALS:
    // The server's own event stream opened or ended for good.
    void listeningChanged(bool listening);

protected:
    QString initializeId() const override { return QStringLiteral("init"); }
    QString toolListId() const override { return QStringLiteral("tool-list"); }
    std::exception_ptr timeoutError(const QString &id) const override;
    void requestEnded(const QString &id, bool answered) override;

private:
    struct Stream;
    using StreamPtr = std::shared_ptr<Stream>;

    QString url() const { return config().command.value_or(QString()); }
    QString shownUrl() const { return urlForMessages(QUrl(url())); }
    // A request to the endpoint with the configured headers, and the session and protocol
    // headers once there is a session.
    QNetworkRequest endpointRequest(bool inSession) const;
    QCoro::Task<JsonRpcMessage> startSession();
    QCoro::Task<> renewSession(quint64 generation);

    // Sending one message: POST it, wait until the server accepted it, then judge its reply.
    struct Outgoing
    {
        bool isInitialize = false;
        bool isRequest = false;
        QString id;
        QString what; // the method, as failures name it
        QByteArray body;
    };
    static Outgoing outgoing(const JsonRpcMessage &message);
    QNetworkReply *postMessage(const Outgoing &out, const QUrl &target);
    // A reply that is not read on: deleted at once, or once an error page has ended by itself.
    static void dropReply(QNetworkReply *reply);
    // Why a message was not accepted: the transport closed, the caller stopped, or its limit passed.
    [[noreturn]] void throwUnaccepted(const Outgoing &out, FirstOf::End end) const;
    // Takes an accepted reply: throws (after dropping it) when it failed or was refused; keeps a
    // request's answer to be read on its own stream.
    void acceptReply(QNetworkReply *reply, const Outgoing &out, bool inSession, bool renewed);
    void acceptSessionId(QNetworkReply *reply);
    void takeAnswer(QNetworkReply *reply, const Outgoing &out);

    // Reading streams: each reply that carries messages is a Stream until it ends.
    quint64 adopt(QNetworkReply *reply, const QString &requestId, bool isEvents);
    void watch(const StreamPtr &stream, QNetworkReply *reply);
    StreamPtr streamWithReply(quint64 key) const; // null when the stream is gone or between replies
    void openListenStream();
    void readStream(quint64 key);
    // Hands the frames' messages on; false when the transport or the stream ended meanwhile.
    bool handleFrames(const StreamPtr &stream, std::vector<StreamFrame> &frames);
    // Hands one message that `stream` carried to the client; false as handleFrames.
    bool dispatchFrom(const StreamPtr &stream, QByteArrayView message);
    void onStreamFinished(quint64 key);
    // What a finished reply still holds: its last events, or its whole JSON body.
    bool readRest(const StreamPtr &stream, QNetworkReply *reply, int status);
    void listenStreamEnded(quint64 key, int status, const QString &failure);
    void answerStreamEnded(const StreamPtr &stream, int status, const QString &failure);
    void retryStream(quint64 key, const QString &why);
    void reopenStream(quint64 key);
    void endStream(quint64 key, const QString &failure);
    void closeStream(quint64 key);
    void closeAllStreams();

    std::map<quint64, StreamPtr> m_streams;
    quint64 m_nextStream = 1;
    quint64 m_listenStream = 0; // key of the server's own stream, 0 when there is none
    quint64 m_dispatchingStream = 0; // the stream whose message is being handled
    std::optional<QByteArray> m_sessionId;
    QString m_protocolVersion; // empty until the server answered initialize
    quint64 m_sessionGeneration = 0; // counts started sessions
    std::optional<OneShot<Unit>> m_renewal; // the session being renewed, for others to wait on
    bool m_closed = false;
};

} // namespace tessary::mcp
