#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <deque>
#include <functional>

namespace tessary::test {

// One request as the server received it. Header names are lower case.
struct RecordedRequest
{
    QByteArray method;
    QByteArray path; // with the query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;
};

// What the server answers to one request.
struct ScriptedReply
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers; // Content-Type etc.; framing headers are added
    QByteArray body;
    int pieceSize = 0; // 0 sends the body in one piece
    int delayMs = 0; // pause before each piece
    bool chunked = false; // chunked transfer encoding instead of Content-Length
    int dropAfterBytes = -1; // abort the connection after this many body bytes (-1: never)
    bool keepOpen = false; // after the body, hold the connection open (an endless stream)
    QByteArray interim; // written before the head: interim answers ("HTTP/1.1 103 Early Hints...")
    QByteArray rawHead; // written in place of the head when not empty, as it is
    // After the body, written again and again (framed like the body) for as long as the client
    // reads, one every repeatDelayMs (0: as fast as the client takes them). An endless stream.
    QByteArray repeat;
    int repeatDelayMs = 0;

    static ScriptedReply json(int status, const QByteArray &body);
    static ScriptedReply stream(const QByteArray &contentType, const QByteArray &body, int pieceSize = 0, int delayMs = 0);
};

// A loopback HTTP/1.1 server for tests: answers each request with the next scripted reply (or
// the handler's), records every request, and reports when a client closes its connection.
class TestHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    bool listen(); // on 127.0.0.1, a free port
    QUrl url(const QString &path = QString()) const;
    quint16 port() const { return m_server.serverPort(); }

    void enqueue(ScriptedReply reply) { m_replies.push_back(std::move(reply)); }
    void setHandler(std::function<ScriptedReply(const RecordedRequest &)> handler) { m_handler = std::move(handler); }

    // Answers with keep-alive: a connection stays open for the next request after a reply that
    // ended (the default closes every connection after its reply).
    void setKeepAlive(bool keepAlive) { m_keepAlive = keepAlive; }

    const QList<RecordedRequest> &requests() const { return m_requests; }
    int acceptedConnections() const { return m_acceptedConnections; }
    int openConnections() const { return m_openConnections; }
    int closedByClient() const { return m_closedByClient; }

Q_SIGNALS:
    void requestReceived(const tessary::test::RecordedRequest &request);
    void clientClosed();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const ScriptedReply &reply);
    void sendPieces(QPointer<QTcpSocket> socket, ScriptedReply reply, int offset);
    void finishBody(QTcpSocket *socket, const ScriptedReply &reply);
    void repeatForever(QTcpSocket *socket, const ScriptedReply &reply);

    QTcpServer m_server;
    std::deque<ScriptedReply> m_replies;
    std::function<ScriptedReply(const RecordedRequest &)> m_handler;
    QList<RecordedRequest> m_requests;
    bool m_keepAlive = false;
    int m_acceptedConnections = 0;
    int m_openConnections = 0;
    int m_closedByClient = 0;
};

} // namespace tessary::test
