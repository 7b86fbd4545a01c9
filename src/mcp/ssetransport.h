#pragma once

// SseTransport: an MCP server reached over HTTP. A long-lived GET carries the server's event
// stream, read through the same framer as model replies; its "endpoint" event names the URL (on
// the stream's own origin) to which every message is POSTed, and its "message" events carry the
// server's JSON-RPC messages. Each stream is one session: when it closes, the requests waiting
// on it fail at once, and the reopened stream's endpoint is the one used from then on. A lost
// stream is reopened after 1, 2, 4, 8 and 16 seconds.

#include "mcp/httpreply.h"
#include "mcp/mcpclient.h"

#include "llm/streamframer.h"

#include "base/asyncmutex.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include <optional>

namespace tessary::mcp {

class SseTransport : public McpClient
{
    Q_OBJECT
public:
    static constexpr int maxReconnectAttempts = 5;

    explicit SseTransport(McpServerConfig config, McpClientSettings settings = {}, QObject *parent = nullptr);
    ~SseTransport() override;

    // One connection attempt: completes when the stream's headers are in, or at `connectLimit`,
    // and never throws (failures show in the status and lead to reconnection).
    QCoro::Task<> connect() override;
    // Until the endpoint is known, at most `readinessLimit`; throws why there is none (the
    // endpoint was refused, the stream failed or ended, or it named none in time).
    QCoro::Task<> waitUntilReady() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> sendMessage(JsonRpcMessage message, CancellationToken token = {}) override;
    QString transportName() const override { return QStringLiteral("sse"); }

    const std::optional<QString> &messageEndpoint() const { return m_messageEndpoint; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    bool isReconnectPending() const { return m_reconnectTimer != nullptr; }

    // The endpoint an "endpoint" event names, resolved against the stream URL: a full URL as it
    // is, anything else on the stream's scheme, host and port. Throws BadStateError when the
    // endpoint lies on another origin.
    static QString resolveEndpoint(const QUrl &streamUrl, const QString &payload);

Q_SIGNALS:
    void endpointSettled();

protected:
    QString initializeId() const override { return QStringLiteral("init"); }
    QString toolListId() const override { return QStringLiteral("tool-list"); }
    std::exception_ptr timeoutError(const QString &id) const override;

private:
    QCoro::Task<> attempt();
    void readStream(QNetworkReply *reply);
    void handleEvent(const StreamFrame &event);
    void onStreamFinished(QNetworkReply *reply);
    void endSession(const QString &why);
    void scheduleReconnect();
    void cancelReconnect();
    QString streamUrl() const { return config().command.value_or(QString()); }
    QString shownStreamUrl() const { return urlForMessages(QUrl(streamUrl())); }

    QNetworkAccessManager *m_streamClient;
    QNetworkAccessManager *m_postClient;
    QPointer<QNetworkReply> m_stream;
    StreamFramer m_framer;
    AsyncMutex m_writeLock;
    std::optional<QString> m_messageEndpoint;
    std::exception_ptr m_endpointRefused;
    std::exception_ptr m_streamProblem; // why the last stream gave no endpoint; null once one came
    bool m_isConnecting = false;
    bool m_isClosed = false;
    int m_reconnectAttempts = 0;
    int m_authRenewals = 0; // sign-ins and refreshes since the last endpoint
    QObject *m_reconnectTimer = nullptr; // context of the scheduled attempt; deleting it cancels it
};

} // namespace tessary::mcp
