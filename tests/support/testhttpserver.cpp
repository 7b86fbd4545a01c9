#include "testhttpserver.h"

#include <QTimer>

#include <sys/socket.h>

namespace tessary::test {

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    const QByteArray lower = name.toLower();
    for (const auto &[key, value] : headers) {
        if (key == lower)
            return value;
    }
    return {};
}

ScriptedReply ScriptedReply::json(int status, const QByteArray &body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = body;
    return reply;
}

ScriptedReply ScriptedReply::stream(const QByteArray &contentType, const QByteArray &body, int pieceSize, int delayMs)
{
    ScriptedReply reply;
    reply.headers = {{"Content-Type", contentType}};
    reply.body = body;
    reply.pieceSize = pieceSize;
    reply.delayMs = delayMs;
    reply.chunked = true;
    return reply;
}

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
}

TestHttpServer::~TestHttpServer()
{
    // A connection still open ends with a reset, not a close: a peer that was flooding leaves
    // megabytes in the client's receive queue, which Qt's HTTP thread reads a byte at a time
    // while it parses a head (even after the reply was aborted), seconds to minutes under load,
    // before it serves the next test's request. A reset drops that queue at once.
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>()) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            continue;
        const linger reset{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        socket->abort();
    }
}

bool TestHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl TestHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void TestHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_openConnections;
        ++m_acceptedConnections;
        socket->setProperty("buffer", QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --m_openConnections;
            if (!socket->property("serverClosed").toBool()) {
                ++m_closedByClient;
                Q_EMIT clientClosed();
            }
            socket->deleteLater();
        });
    }
}

void TestHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    if (socket->property("answered").toBool())
        return;
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    RecordedRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name == "content-length")
            contentLength = value.toLongLong();
    }
    if (buffer.size() < headerEnd + 4 + contentLength)
        return;
    request.body = buffer.mid(headerEnd + 4, contentLength);
    socket->setProperty("buffer", buffer.mid(headerEnd + 4 + contentLength)); // a next request's start
    socket->setProperty("answered", true);

    m_requests.append(request);
    Q_EMIT requestReceived(request);

    ScriptedReply reply;
    if (m_handler)
        reply = m_handler(request);
    else if (!m_replies.empty()) {
        reply = m_replies.front();
        m_replies.pop_front();
    } else {
        reply = ScriptedReply::json(404, R"({"error":{"message":"no scripted reply"}})");
    }
    respond(socket, reply);
}

void TestHttpServer::respond(QTcpSocket *socket, const ScriptedReply &reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (reply.chunked || reply.keepOpen || !reply.repeat.isEmpty())
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += m_keepAlive && !reply.keepOpen && reply.dropAfterBytes < 0 ? "Connection: keep-alive\r\n\r\n"
                                                                      : "Connection: close\r\n\r\n";
    socket->write(reply.interim + (reply.rawHead.isEmpty() ? head : reply.rawHead));
    sendPieces(socket, reply, 0);
}

void TestHttpServer::sendPieces(QPointer<QTcpSocket> socket, ScriptedReply reply, int offset)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    auto sendNext = [this, socket, reply, offset]() {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        const bool chunked = reply.chunked || reply.keepOpen || !reply.repeat.isEmpty();
        int size = reply.pieceSize > 0 ? reply.pieceSize : int(reply.body.size());
        size = std::min<int>(size, int(reply.body.size()) - offset);
        bool drop = false;
        if (reply.dropAfterBytes >= 0 && offset + size >= reply.dropAfterBytes) {
            size = reply.dropAfterBytes - offset;
            drop = true;
        }
        if (size > 0) {
            const QByteArray piece = reply.body.mid(offset, size);
            socket->write(chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece);
        }
        if (drop) {
            socket->flush();
            socket->setProperty("serverClosed", true);
            socket->abort();
            return;
        }
        if (offset + size >= reply.body.size())
            finishBody(socket, reply);
        else
            sendPieces(socket, reply, offset + size);
    };
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, sendNext);
    else if (reply.pieceSize > 0 && offset > 0)
        QTimer::singleShot(0, this, sendNext); // lets each piece leave as its own segment
    else
        sendNext();
}

void TestHttpServer::finishBody(QTcpSocket *socket, const ScriptedReply &reply)
{
    if (!reply.repeat.isEmpty()) {
        repeatForever(socket, reply);
        return;
    }
    if (reply.keepOpen)
        return;
    if (reply.chunked)
        socket->write("0\r\n\r\n");
    if (m_keepAlive && reply.dropAfterBytes < 0) {
        socket->setProperty("answered", false);
        // A request that arrived while this one was answered is served now.
        QTimer::singleShot(0, socket, [this, socket] { onReadyRead(socket); });
        return;
    }
    socket->setProperty("serverClosed", true);
    socket->disconnectFromHost();
}

void TestHttpServer::repeatForever(QTcpSocket *socket, const ScriptedReply &reply)
{
    // A raw head (a head that never ends, interim answers) takes the piece as it is.
    const QByteArray piece = reply.rawHead.isEmpty() ? QByteArray::number(reply.repeat.size(), 16) + "\r\n" + reply.repeat + "\r\n"
                                                     : reply.repeat;
    if (reply.repeatDelayMs > 0) {
        auto *timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket, piece] { socket->write(piece); });
        timer->start(reply.repeatDelayMs);
        return;
    }
    // As fast as the client reads: the queue is topped up as it drains, never beyond 1 MiB.
    QByteArray block;
    while (block.size() < 64 * 1024)
        block += piece;
    auto topUp = [socket, block] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024)
            socket->write(block);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    topUp();
}

} // namespace tessary::test
