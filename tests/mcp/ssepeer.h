#pragma once

// A loopback event-stream MCP peer whose every move the test makes: it answers GET with an
// endless event stream (or, as told, with nothing, a status, or an empty body), records each
// POST, and lets the test write events on the open stream or drop it. Each stream is a session
// of its own with the endpoint /messages?session=N.

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

namespace tessary::test {

class SsePeer : public QObject
{
    Q_OBJECT
public:
    enum class StreamMode {
        Session, // 200, an endpoint event for a new session, then held open
        Silent, // accept the connection, never answer
        HeadersOnly, // 200 and headers, then nothing
        Status, // `status` with an empty body, connection closed
    };

    struct Post
    {
        int session = 0;
        QByteArray path;
        QByteArray body;
    };

    StreamMode mode = StreamMode::Session;
    int status = 404;
    QByteArray firstEvents; // written on a new stream before the endpoint event
    int postStatus = 202;
    QByteArray postLocation; // sent as the POST answer's Location header when set
    bool answerPosts = true; // false: POSTs are read and never answered
    // Called for every POST after it was answered; may write events on the stream.
    std::function<void(const Post &)> onPost;

    SsePeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    QUrl url(const QString &path = QStringLiteral("/sse")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    quint16 port() const { return m_server.serverPort(); }
    int sessions() const { return m_sessions; }
    int streamRequests() const { return m_streamRequests; }
    const QList<Post> &posts() const { return m_posts; }

    // Writes raw event-stream text on the open stream.
    void send(const QByteArray &text)
    {
        if (m_stream)
            m_stream->write(text);
    }
    void sendMessage(const QByteArray &json) { send("event: message\ndata: " + json + "\n\n"); }
    // Closes the open stream: the session ends.
    void dropStream()
    {
        if (m_stream) {
            m_dropped.insert(m_stream);
            m_stream->disconnectFromHost();
        }
    }

private:
    void read(QTcpSocket *socket)
    {
        if (m_dropped.contains(socket))
            return; // a client may still send on a connection we are closing; it gets no answer
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        while (true) {
            const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QByteArray head = buffer.left(headEnd);
            const QList<QByteArray> lines = head.split('\n');
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            qsizetype length = 0;
            for (const QByteArray &line : lines.mid(1)) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (buffer.size() < headEnd + 4 + length)
                return;
            const QByteArray body = buffer.mid(headEnd + 4, length);
            buffer.remove(0, headEnd + 4 + length);
            if (requestLine.value(0) == "GET")
                openStream(socket);
            else
                handlePost(socket, requestLine.value(1), body);
        }
    }

    void openStream(QTcpSocket *socket)
    {
        ++m_streamRequests;
        switch (mode) {
        case StreamMode::Silent:
            return;
        case StreamMode::Status:
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        case StreamMode::HeadersOnly:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
            return;
        case StreamMode::Session:
            break;
        }
        m_stream = socket;
        ++m_sessions;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
        socket->write(firstEvents);
        socket->write("event: endpoint\ndata: /messages?session=" + QByteArray::number(m_sessions) + "\n\n");
    }

    void handlePost(QTcpSocket *socket, const QByteArray &path, const QByteArray &body)
    {
        Post post;
        post.path = path;
        post.body = body;
        post.session = path.mid(path.indexOf("session=") + 8).toInt();
        m_posts.append(post);
        if (!answerPosts)
            return;
        const QByteArray location = postLocation.isEmpty() ? QByteArray() : "Location: " + postLocation + "\r\n";
        socket->write("HTTP/1.1 " + QByteArray::number(postStatus) + " Answer\r\n" + location + "Content-Length: 0\r\n\r\n");
        // Only the open stream's own session is alive; messages to an ended one go nowhere.
        if (onPost && post.session == m_sessions && m_stream)
            onPost(post);
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_stream;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QSet<QTcpSocket *> m_dropped;
    QList<Post> m_posts;
    int m_sessions = 0;
    int m_streamRequests = 0;
};

} // namespace tessary::test
