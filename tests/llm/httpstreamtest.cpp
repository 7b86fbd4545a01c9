// HttpStream over real loopback sockets: the request as the server receives it, every body framing
// read the same however the reply is split, interim replies, malformed and cut replies, refused
// connections, invalid requests that never reach the server, abort, the coroutine awaiter, and TLS
// with a trusted and an untrusted certificate.

#include "llm/httpstream.h"
#include "support/coroutinetest.h"
#include "support/testhttpserver.h"
#include "support/testmain.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QTest>
#include <QTimer>

#include <deque>

using namespace tessary;
using namespace tessary::test;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// A loopback server answering each request with exact bytes: the reply function gives the parts,
// written one by one with a short pause between them so that each arrives as its own read.
class RawServer
{
public:
    using Reply = std::function<QList<QByteArray>(const QByteArray &request)>;

    // The server object passed in decides between plain TCP and TLS. The handlers capture `this`,
    // so a RawServer has to stay where it was built.
    explicit RawServer(Reply reply, std::unique_ptr<QTcpServer> server = std::make_unique<QTcpServer>())
        : m_server(std::move(server))
        , m_reply(std::move(reply))
    {
        // Both signals lead to the same accept(), which empties the queue of pending connections;
        // a second call for the same connection finds nothing and does no harm.
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] { accept(); });
        // A TLS server hands a connection over only once its handshake is done.
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] { accept(); });
        // Port 0 lets the system pick a free port, which url() and port() read back.
        m_server->listen(QHostAddress::LocalHost, 0);
    }

    QUrl url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        const bool tls = qobject_cast<QSslServer *>(m_server.get()) != nullptr;
        // The path is inserted last, because percent escapes in it, such as %20, could be taken
        // for place markers by a later arg().
        return QUrl(QStringLiteral("%1://%2:%3%4")
                        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"), host)
                        .arg(m_server->serverPort())
                        .arg(path));
    }
    quint16 port() const { return m_server->serverPort(); }

    // When false, the connection stays open after the last part, so a client can finish only
    // through the reply's own framing or a fault it finds.
    bool closeAfterReply = true;
    QList<QByteArray> requests; // as received, byte for byte
    // Counts accepted connections even if no request follows, which lets a test prove that the
    // client never connected.
    int connections = 0;

private:
    void accept()
    {
        // One signal may stand for several waiting connections, so the queue is drained each time.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            ++connections;
            // Each connection has its own buffer, kept alive by the handler that captures it,
            // since a request may arrive over several reads.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                // After the reply the buffer is null again and later input is ignored, so a
                // connection is answered once.
                if (buffer->isNull() && socket->property("answered").toBool())
                    return;
                *buffer += socket->readAll();
                const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return;
                qsizetype length = 0;
                // Splitting at the line feed leaves a carriage return on each line, which
                // trimmed() removes; 15 is the length of "content-length:". Without that header
                // the length stays 0 and the request is complete at its blank line.
                for (const QByteArray &line : buffer->left(headEnd).split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
                // The 4 covers the CRLF CRLF between head and body. Answering before the whole
                // body is in would record a cut request.
                if (buffer->size() < headEnd + 4 + length)
                    return;
                // The copy has to be recorded first, since the exchange below empties the buffer
                // as it hands the bytes to the reply function.
                requests.append(*buffer);
                socket->setProperty("answered", true);
                const QList<QByteArray> parts = m_reply(std::exchange(*buffer, QByteArray()));
                writeParts(socket, parts, 0);
            });
        }
    }

    // Sends one part per call and reaches the next through a timer, so the event loop runs in
    // between. `next` is the index of the part to send.
    void writeParts(QPointer<QTcpSocket> socket, QList<QByteArray> parts, qsizetype next)
    {
        // The client may abort or go away between two parts; the rest is then dropped.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        // An empty list of parts arrives here at once: the server closes without a byte or, with
        // closeAfterReply off, stays silent on an open connection.
        if (next == parts.size()) {
            if (closeAfterReply)
                socket->disconnectFromHost();
            return;
        }
        socket->write(parts[next]);
        // Pushes the part out now; left in the socket's buffer, it could be merged with the next
        // one and the intended split would be lost.
        socket->flush();
        // The socket is the timer's context object, so the call is dropped if the socket is
        // deleted first.
        QTimer::singleShot(1, socket, [this, socket, parts, next] { writeParts(socket, parts, next + 1); });
    }

    std::unique_ptr<QTcpServer> m_server;
    Reply m_reply;
};

QList<QByteArray> bytewise(const QByteArray &raw)
{
    QList<QByteArray> pieces;
    for (char c : raw)
        pieces.append(QByteArray(1, c));
    return pieces;
}

// The parts for a request to /whole, /bytes or /split/N.
QList<QByteArray> partsFor(const QByteArray &request, const QByteArray &raw)
{
    // The second word of the request line is the path: "GET /split/17 HTTP/1.1" gives "/split/17".
    const QByteArray path = request.split(' ').value(1);
    if (path == "/bytes")
        return bytewise(raw);
    if (path.startsWith("/split/")) {
        // "/split/" has 7 characters, so "/split/17" yields 17: the first 17 bytes form one part
        // and the rest the other.
        const qsizetype at = path.mid(7).toLongLong();
        return {raw.left(at), raw.mid(at)};
    }
    return {raw};
}

// One stream with what it signalled. With `readOnSignal` it reads the body on every readyRead,
// as a streaming consumer does; without, the bytes wait in the stream.
struct Reader
{
    // Connecting after the stream is built loses nothing, because it does not signal from its
    // constructor. The handlers capture `this`, so a Reader must not be moved or copied.
    explicit Reader(HttpStreamRequest request, bool readOnSignal = true)
        : stream(std::make_unique<HttpStream>(std::move(request)))
    {
        HttpStream *s = stream.get();
        QObject::connect(s, &HttpStream::headReceived, s, [this] {
            ++heads;
            QVERIFY(stream->hasHead());
        });
        QObject::connect(s, &HttpStream::readyRead, s, [this, readOnSignal] {
            ++reads;
            // The stream may already count as finished while it announces its last bytes, but
            // readyRead must not follow the finished signal.
            QVERIFY(!stream->isFinished() || finishes == 0);
            if (readOnSignal)
                body += stream->readAll();
        });
        QObject::connect(s, &HttpStream::finished, s, [this] {
            ++finishes;
            QVERIFY(stream->isFinished());
        });
    }
    // Waits for the signal's count instead of isFinished(), so the finished handler has run by the
    // time the caller checks the counters.
    bool waitFinished() const
    {
        return spinUntil([this] { return finishes > 0; }, std::chrono::seconds(5));
    }

    std::unique_ptr<HttpStream> stream;
    // Filled only with `readOnSignal`; otherwise the test takes the bytes from the stream itself,
    // for instance to see what survives an error.
    QByteArray body;
    int heads = 0;
    int reads = 0;
    int finishes = 0;
};

HttpStreamRequest get(const QUrl &url)
{
    HttpStreamRequest request;
    request.url = url;
    request.method = "GET";
    return request;
}

// Listening first yields a port that was free, and once the local server is destroyed nothing of
// this test listens on it.
quint16 refusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort(); // closed when `server` goes
}

QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(TESSARY_SOURCE_DIR "/tests/fixtures/tls/") + name);
    // Ends the whole run, because an empty certificate or key would otherwise surface much later
    // as a puzzling handshake failure.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the TLS fixture %s", qPrintable(name));
    return file.readAll();
}

// The same self-signed certificate serves as the server's identity and, in the tests that trust
// it, as the client's only CA.
QSslCertificate localhostCertificate()
{
    return QSslCertificate(fixture(QStringLiteral("localhost.crt")), QSsl::Pem);
}

// Returned as a plain QTcpServer to fit RawServer, whose url() recognises the TLS kind by a cast
// and switches to https.
std::unique_ptr<QTcpServer> tlsServer()
{
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(localhostCertificate());
    // QSslKey has to be told the algorithm; with one that does not match the file the key would be
    // null and no handshake could succeed.
    tls.setPrivateKey(QSslKey(fixture(QStringLiteral("localhost.key")), QSsl::Ec, QSsl::Pem));
    // The server asks for no client certificate. The client's check of the server is a separate
    // setting and is not affected.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(tls);
    return server;
}

// A coroutine that starts at once and can be destroyed while suspended, which QCoro::Task does
// not allow; for the awaiter's lifetime cases.
struct Eager
{
    struct promise_type
    {
        Eager get_return_object() { return Eager{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        // The body runs inside the call itself up to its first suspension, so the awaiter is
        // already waiting when the caller gets the handle.
        std::suspend_never initial_suspend() noexcept { return {}; }
        // Keeps the frame after the body has ended, so that done() can still be asked; the frame
        // is freed only by destroy().
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() { }
        void unhandled_exception() { std::terminate(); }
    };
    // Eager has no destructor that frees the frame: the test holding it calls destroy() exactly
    // once, whether the body has ended or not.
    std::coroutine_handle<promise_type> handle;
};

// `resumed` stays false if the frame is destroyed at the co_await, which is how a test sees that
// nothing resumed it.
Eager waitOnce(HttpStream *stream, bool *resumed)
{
    co_await stream->activity();
    *resumed = true;
}

// The QPointer lives in the coroutine frame and turns null when the stream is destroyed. The
// outcome is 1 for a stream still there and 2 for one that is gone; the caller's 0 means not
// resumed yet.
Eager waitForGone(QPointer<HttpStream> stream, int *outcome)
{
    co_await stream->activity();
    *outcome = stream ? 1 : 2;
}

// Each round empties the stream after waking. Bytes left behind would make the next activity()
// ready at once, and the loop would spin without giving the event loop a turn.
QCoro::Task<QByteArray> readToEnd(HttpStream *stream, int *waits)
{
    QByteArray text;
    while (!stream->isFinished()) {
        co_await stream->activity();
        ++*waits;
        text += stream->readAll();
    }
    // Takes what is still waiting at the end; for a stream that was finished before the call, this
    // is the only read.
    text += stream->readAll();
    co_return text;
}

// Three chunks of 5, 10 and 10 bytes that decode to "hello, chunked!0123456789". The sizes cover
// an extension, an upper case digit, leading zeros and a space before the semicolon.
const QByteArray chunkedReply = "HTTP/1.1 200 OK\r\n"
                                "Content-Type: text/event-stream\r\n"
                                "Transfer-Encoding: chunked\r\n"
                                "\r\n"
                                "5;name=value\r\nhello\r\n"
                                "A\r\n, chunked!\r\n"
                                "000a ; x\r\n0123456789\r\n"
                                "0\r\n"
                                "X-Trailer: dropped\r\n"
                                "\r\n";

} // namespace

class HttpStreamTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestAsSent_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected"); // PORT stands for the server's port

        // Host, Content-Length, Connection and Transfer-Encoding belong to the stream: the
        // caller's versions are dropped in whatever case they are written, and the other headers
        // keep their order. The length is 7, the size of the body, and not the 99 given. The
        // fragment is not sent.
        QTest::newRow("post with headers")
            << QByteArray("POST") << QStringLiteral("/v1/chat/completions?beta=true&q=a%20b#fragment")
            << Headers{{"Authorization", "Bearer sk-test"}, {"X-Trace", "1"}, {"Host", "elsewhere.example"},
                   {"content-length", "99"}, {"Connection", "keep-alive"}, {"Transfer-Encoding", "chunked"},
                   {"Content-Type", "application/json"}}
            << QByteArray("{\"a\":1}")
            << QByteArray("POST /v1/chat/completions?beta=true&q=a%20b HTTP/1.1\r\n"
                          "Host: 127.0.0.1:PORT\r\n"
                          "Authorization: Bearer sk-test\r\n"
                          "X-Trace: 1\r\n"
                          "Content-Type: application/json\r\n"
                          "Content-Length: 7\r\n"
                          "Connection: close\r\n"
                          "\r\n"
                          "{\"a\":1}");
        // An empty path becomes "/", and a GET without a body carries no Content-Length, unlike
        // the POST in the next row.
        QTest::newRow("get without a path") << QByteArray("GET") << QString() << Headers{} << QByteArray()
                                            << QByteArray("GET / HTTP/1.1\r\n"
                                                          "Host: 127.0.0.1:PORT\r\n"
                                                          "Connection: close\r\n"
                                                          "\r\n");
        QTest::newRow("post without a body") << QByteArray("POST") << QStringLiteral("/x") << Headers{} << QByteArray()
                                             << QByteArray("POST /x HTTP/1.1\r\n"
                                                           "Host: 127.0.0.1:PORT\r\n"
                                                           "Content-Length: 0\r\n"
                                                           "Connection: close\r\n"
                                                           "\r\n");
        // Characters outside ASCII are sent as percent-encoded UTF-8: U+00FC is the bytes C3 BC
        // and U+00E4 is C3 A4.
        QTest::newRow("path and query encoded")
            << QByteArray("GET") << QStringLiteral("/a b/\u00fc?x=\u00e4&y=1") << Headers{} << QByteArray()
            << QByteArray("GET /a%20b/%C3%BC?x=%C3%A4&y=1 HTTP/1.1\r\n"
                          "Host: 127.0.0.1:PORT\r\n"
                          "Connection: close\r\n"
                          "\r\n");
    }
    void requestAsSent()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(Headers, headers);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        // A 204 has no body, so the reply is complete with its head and does not depend on the
        // close.
        RawServer server([](const QByteArray &) { return QList<QByteArray>{"HTTP/1.1 204 No Content\r\n\r\n"}; });
        HttpStreamRequest request;
        request.url = server.url(path);
        request.method = method;
        request.headers = headers;
        request.body = body;
        Reader reader(std::move(request));
        QVERIFY(reader.waitFinished());
        QCOMPARE(reader.stream->error(), HttpStream::Error::None);
        QCOMPARE(reader.stream->status(), 204);
        QCOMPARE(server.requests.size(), 1);
        // The comparison covers the whole request, so header order, line ends and any extra byte
        // count. The port is known only now, hence the placeholder.
        QCOMPARE(server.requests.first(), expected.replace("PORT", QByteArray::number(server.port())));
    }

    void framings_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("serverCloses"); // false: the body must end by its own framing
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("headerName");
        QTest::addColumn<QByteArray>("headerValue");

        // Blanks around the values are trimmed, and the two X-Multi lines, spelled in different
        // case, are joined to "a, b" and found under a third spelling.
        QTest::newRow("content-length") << QByteArray("HTTP/1.1 200 OK\r\n"
                                                      "X-Multi: a\r\n"
                                                      "Content-Length:   11  \r\n"
                                                      "x-multi:  b \r\n"
                                                      "\r\n"
                                                      "hello world")
                                        << false << 200 << QByteArray("OK") << QByteArray("hello world")
                                        << QByteArray("X-MULTI") << QByteArray("a, b");
        QTest::newRow("chunked, extensions, trailer")
            << chunkedReply << false << 200 << QByteArray("OK") << QByteArray("hello, chunked!0123456789")
            << QByteArray("content-type") << QByteArray("text/event-stream");
        // Size 1c is 28: ten digits and the eighteen letters a to r.
        QTest::newRow("chunked, bare line feeds")
            << QByteArray("HTTP/1.1 201 Created\n"
                          "Transfer-Encoding: chunked\n"
                          "\n"
                          "3\nabc\n"
                          "1c\n0123456789abcdefghijklmnopqr\n"
                          "0\n"
                          "\n")
            << false << 201 << QByteArray("Created") << QByteArray("abc0123456789abcdefghijklmnopqr")
            << QByteArray("transfer-encoding") << QByteArray("chunked");
        // With neither a length nor chunks only the close marks the end, so this row needs
        // serverCloses; without it the stream would wait until the timeout.
        QTest::newRow("until the peer closes")
            << QByteArray("HTTP/1.0 200 Fine\r\n"
                          "Content-Type: text/plain\r\n"
                          "\r\n"
                          "data: 1\n\ndata: 2\n\n")
            << true << 200 << QByteArray("Fine") << QByteArray("data: 1\n\ndata: 2\n\n") << QByteArray("content-type")
            << QByteArray("text/plain");
        // The status alone rules out a body. Waiting for the five announced bytes would hang, as
        // the server keeps the connection open. A header that is missing reads as empty.
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n"
                                                  "Content-Length: 5\r\n"
                                                  "\r\n")
                                    << false << 204 << QByteArray("No Content") << QByteArray() << QByteArray("absent")
                                    << QByteArray();
        QTest::newRow("not modified") << QByteArray("HTTP/1.1 304 Not Modified\r\n"
                                                    "Transfer-Encoding: chunked\r\n"
                                                    "\r\n")
                                      << false << 304 << QByteArray("Not Modified") << QByteArray()
                                      << QByteArray("transfer-encoding") << QByteArray("chunked");
        // Only the final reply counts: its head is signalled once, and the Link header of the 103
        // does not leak into it.
        QTest::newRow("interim replies skipped")
            << QByteArray("HTTP/1.1 100 Continue\r\n"
                          "\r\n"
                          "HTTP/1.1 103 Early Hints\r\n"
                          "Link: </style.css>\r\n"
                          "\r\n"
                          "HTTP/1.1 200 OK\r\n"
                          "Content-Length: 2\r\n"
                          "\r\n"
                          "ok")
            << false << 200 << QByteArray("OK") << QByteArray("ok") << QByteArray("link") << QByteArray();
        // An empty reason phrase is valid, and equal repeated lengths are accepted and read back
        // as a list; the "conflicting lengths" row in malformed_data() is the opposite case.
        QTest::newRow("empty length, repeated")
            << QByteArray("HTTP/1.1 200 \r\n"
                          "Content-Length: 0\r\n"
                          "Content-Length: 0\r\n"
                          "\r\n")
            << false << 200 << QByteArray() << QByteArray() << QByteArray("content-length") << QByteArray("0, 0");
    }
    void framings()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, serverCloses);
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, headerName);
        QFETCH(QByteArray, headerValue);

        RawServer server([raw](const QByteArray &request) { return partsFor(request, raw); });
        server.closeAfterReply = serverCloses;

        // Whole, one byte at a time, and split in two at every position; the splits run side by
        // side in batches small enough for the server's listen queue.
        QStringList paths{QStringLiteral("/whole"), QStringLiteral("/bytes")};
        // Splits run from 1 to size - 1, so neither half is empty. Together with the two paths
        // above, a reply of 100 bytes makes 101 requests, sent in batches of 32, 32, 32 and 5.
        for (qsizetype at = 1; at < raw.size(); ++at)
            paths.append(QStringLiteral("/split/%1").arg(at));
        constexpr qsizetype batch = 32;
        for (qsizetype first = 0; first < paths.size(); first += batch) {
            // A deque never moves its elements when it grows at the end. The handlers inside a
            // Reader point back at it, so a growing vector would not do.
            std::deque<Reader> readers;
            for (qsizetype i = first; i < std::min(first + batch, paths.size()); ++i)
                readers.emplace_back(get(server.url(paths[i])));
            // Waiting for the first reader also runs the event loop for the others, so the batch
            // proceeds in parallel and later waits are often over at once.
            for (qsizetype i = 0; i < qsizetype(readers.size()); ++i) {
                const Reader &reader = readers[size_t(i)];
                const QString &path = paths[first + i];
                QVERIFY2(reader.waitFinished(), qPrintable(path));
                QCOMPARE(reader.finishes, 1);
                QCOMPARE(reader.heads, 1);
                QVERIFY2(reader.stream->error() == HttpStream::Error::None,
                    qPrintable(path + QLatin1String(": ") + reader.stream->errorString()));
                QCOMPARE(reader.stream->status(), status);
                QCOMPARE(reader.stream->reasonPhrase(), reason);
                QCOMPARE(reader.stream->header(headerName), headerValue);
                QVERIFY2(
                    reader.body == body, qPrintable(path + QLatin1String(": ") + QString::fromLatin1(reader.body)));
                QCOMPARE(reader.stream->bytesAvailable(), 0);
                // readyRead is signalled only when there are body bytes, so a reply with an empty
                // body must not cause one.
                QCOMPARE(reader.reads > 0, !body.isEmpty());
            }
        }
    }

    // Bodies far larger than one socket read, the reader dropping or keeping what it took: a
    // buffer handed out is reused only once released, and nothing is lost at the close.
    void largeBody_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("keepPieces");
        QTest::addColumn<bool>("tls");
        QTest::newRow("until close, pieces dropped") << false << false << false;
        QTest::newRow("until close, pieces kept") << false << true << false;
        QTest::newRow("chunked, pieces dropped") << true << false << false;
        QTest::newRow("chunked, pieces kept") << true << true << false;
        QTest::newRow("chunked over TLS") << true << false << true;
        QTest::newRow("until close over TLS") << false << false << true;
    }
    void largeBody()
    {
        QFETCH(bool, chunked);
        QFETCH(bool, keepPieces);
        QFETCH(bool, tls);
        QByteArray body;
        QByteArray encoded;
        // Numbered lines make a lost, repeated or swapped piece visible. When chunked, each line
        // is its own chunk: "data: 0\n" has 8 bytes and is sent as "8", the line and a CRLF.
        for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) {
            const QByteArray piece = "data: " + QByteArray::number(i) + '\n';
            body += piece;
            encoded += chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece;
        }
        const QByteArray raw = QByteArray("HTTP/1.1 200 OK\r\n") + (chunked ? "Transfer-Encoding: chunked\r\n" : "")
            + "\r\n" + encoded + (chunked ? "0\r\n\r\n" : "");
        // The plain variant has no framing of its own and relies on closeAfterReply being on by
        // default.
        RawServer server([raw](const QByteArray &) { return QList<QByteArray>{raw}; },
            tls ? tlsServer() : std::make_unique<QTcpServer>());
        HttpStreamRequest request = get(server.url(QStringLiteral("/")));
        if (tls) {
            request.tls = QSslConfiguration::defaultConfiguration();
            request.tls->setCaCertificates({localhostCertificate()});
        }
        HttpStream stream(std::move(request));
        QList<QByteArray> kept;
        QByteArray received;
        int reads = 0;
        // A kept QByteArray still refers to the memory it was handed. If the stream wrote later
        // input into that memory, the kept pieces would no longer join to the body, even though
        // `received`, a copy, would still be right.
        auto take = [&] {
            const QByteArray bytes = stream.readAll();
            received += bytes;
            if (keepPieces)
                kept.append(bytes);
        };
        connect(&stream, &HttpStream::readyRead, this, [&] {
            ++reads;
            take();
        });
        QVERIFY(spinUntil([&] { return stream.isFinished(); }, std::chrono::seconds(10)));
        // Picks up bytes that might still wait after the end; if there are none, the empty piece
        // changes neither result.
        take();
        QCOMPARE(stream.error(), HttpStream::Error::None);
        // More than one read shows that the body really arrived in pieces, which the reuse of
        // buffers depends on.
        QVERIFY(reads > 1);
        QVERIFY(received == body);
        if (keepPieces)
            QVERIFY(kept.join() == body);
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("bodyBefore"); // decoded before the fault, still readable

        const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        QTest::newRow("HTTP/2 status line") << QByteArray("HTTP/2 200 OK\r\n\r\n") << QByteArray();
        QTest::newRow("not HTTP") << QByteArray("ICY 200 OK\r\n\r\n") << QByteArray();
        QTest::newRow("status not a number") << QByteArray("HTTP/1.1 2x0 OK\r\n\r\n") << QByteArray();
        QTest::newRow("header without colon") << QByteArray("HTTP/1.1 200 OK\r\nBroken\r\n\r\n") << QByteArray();
        // A line that starts with a space would continue the header before it; such folding is
        // refused and not joined.
        QTest::newRow("folded header") << QByteArray("HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n") << QByteArray();
        // The head never ends, so only the size cap can stop it: 70 * 1024 is 71680 bytes, above
        // the 65536 of 64 KiB.
        QTest::newRow("head over 64 KiB") << "HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(70 * 1024, 'a') << QByteArray();
        QTest::newRow("conflicting lengths")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd") << QByteArray();
        QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << QByteArray();
        // The first chunk is sound and stays readable after the fault in the second one.
        QTest::newRow("chunk size not hex") << chunkedHead + "3\r\nabc\r\nzz\r\n" << QByteArray("abc");
        QTest::newRow("chunk size missing") << chunkedHead + "3\r\nabc\r\n;ext\r\n" << QByteArray("abc");
        QTest::newRow("chunk over 2^62 bytes") << chunkedHead + "4000000000000001\r\n" << QByteArray();
        // Twenty hex digits need 80 bits, so the value does not even fit the integer that the
        // limit is compared with.
        QTest::newRow("chunk size overflowing") << chunkedHead + "ffffffffffffffffffff\r\n" << QByteArray();
        // The size line has no end either; without a cap on it the decoder would go on buffering
        // and ask for more.
        QTest::newRow("chunk size line over 1 KiB") << chunkedHead + "2;" + QByteArray(1100, 'x') << QByteArray();
        // After three bytes a line end is due, but a "d" follows. The three bytes were already
        // decoded and are kept.
        QTest::newRow("chunk longer than its size") << chunkedHead + "3\r\nabcd\r\n0\r\n\r\n" << QByteArray("abc");
    }
    void malformed()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, bodyBefore);
        RawServer server([raw](const QByteArray &) { return QList<QByteArray>{raw}; });
        server.closeAfterReply = false; // the parser must find the fault, not the close
        // The bytes are left in the stream, so the readAll() below shows what remains available
        // after the error.
        Reader reader(get(server.url(QStringLiteral("/"))), false);
        QVERIFY(reader.waitFinished());
        QCOMPARE(reader.stream->error(), HttpStream::Error::Protocol);
        QVERIFY(!reader.stream->errorString().isEmpty());
        QCOMPARE(reader.stream->readAll(), bodyBefore);
        // Gives a mistaken second finished signal time to arrive before the count is checked
        // again.
        QTest::qWait(5);
        QCOMPARE(reader.finishes, 1);
    }

    void closedEarly_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("bodyBefore");
        QTest::addColumn<QString>("text");

        // The stream's own wording applies once the head is complete. In the rows cut before that
        // point, the error text is the socket's.
        const QString early = QStringLiteral("Connection closed before the reply was complete");
        const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // The second chunk promises three bytes and brings two; these are handed out all the same,
        // as data is not held back until its chunk is whole.
        QTest::newRow("inside a chunk") << chunkedHead + "5\r\nhello\r\n3\r\nab" << QByteArray("helloab") << early;
        // The last chunk has arrived, but not the blank line that ends the trailer, so the reply
        // still counts as cut although the body is all there.
        QTest::newRow("before the trailer's end") << chunkedHead + "5\r\nhello\r\n0\r\n"
                                                  << QByteArray("hello") << early;
        QTest::newRow("short of its length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd") << QByteArray("abcd") << early;
        // The server sends one empty part, that is nothing, and then closes.
        QTest::newRow("before any reply")
            << QByteArray() << QByteArray() << QStringLiteral("The remote host closed the connection");
        QTest::newRow("inside the head") << QByteArray("HTTP/1.1 200 OK\r\nContent-") << QByteArray()
                                         << QStringLiteral("The remote host closed the connection");
    }
    void closedEarly()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, bodyBefore);
        QFETCH(QString, text);
        RawServer server([raw](const QByteArray &) { return QList<QByteArray>{raw}; });
        Reader reader(get(server.url(QStringLiteral("/"))), false);
        QVERIFY(reader.waitFinished());
        // A cut reply is a Transport error, unlike the Protocol error for wrong bytes in
        // malformed(), so callers can tell the two apart.
        QCOMPARE(reader.stream->error(), HttpStream::Error::Transport);
        QCOMPARE(reader.stream->errorString(), text);
        QCOMPARE(reader.stream->readAll(), bodyBefore);
        QCOMPARE(reader.finishes, 1);
    }

    void refused()
    {
        Reader reader(get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(refusedPort()))));
        QCOMPARE(reader.finishes, 0); // never from inside the constructor
        QVERIFY(reader.waitFinished());
        QCOMPARE(reader.stream->error(), HttpStream::Error::Transport);
        QCOMPARE(reader.stream->errorString(), QStringLiteral("Connection refused"));
        QVERIFY(!reader.stream->hasHead());
        QCOMPARE(reader.heads, 0);
    }

    void invalidRequest_data()
    {
        QTest::addColumn<QString>("url"); // SERVER stands for the server's origin
        QTest::addColumn<Headers>("headers");

        // Sent as it stands, the line feed would end the header and turn the rest of the value
        // into a header of its own.
        QTest::newRow("line feed in a value")
            << QStringLiteral("SERVER/") << Headers{{"Authorization", "Bearer sk-secret\nX-Evil: 1"}};
        QTest::newRow("carriage return in a value")
            << QStringLiteral("SERVER/") << Headers{{"Authorization", "Bearer sk-secret\r"}};
        // The length is given because a QByteArray built from a plain literal would stop at the
        // NUL: 16 characters, the NUL and the x make 18.
        QTest::newRow("NUL in a value") << QStringLiteral("SERVER/")
                                        << Headers{{"Authorization", QByteArray("Bearer sk-secret\0x", 18)}};
        // Host would not be sent anyway, as requestAsSent() shows, but the headers are checked
        // before any are dropped.
        QTest::newRow("line break in a dropped header")
            << QStringLiteral("SERVER/") << Headers{{"Host", "sk-secret\r\nX: y"}};
        QTest::newRow("space in a name") << QStringLiteral("SERVER/") << Headers{{"X Key", "sk-secret"}};
        QTest::newRow("colon in a name") << QStringLiteral("SERVER/") << Headers{{"X:Key", "sk-secret"}};
        QTest::newRow("line feed in a name") << QStringLiteral("SERVER/") << Headers{{"X\nKey", "sk-secret"}};
        QTest::newRow("empty name") << QStringLiteral("SERVER/") << Headers{{"", "sk-secret"}};
        QTest::newRow("ftp URL") << QStringLiteral("ftp://127.0.0.1/") << Headers{};
        QTest::newRow("file URL") << QStringLiteral("file:///etc/hosts") << Headers{};
        QTest::newRow("no host") << QStringLiteral("http:///v1/chat") << Headers{};
        QTest::newRow("relative URL") << QStringLiteral("/v1/chat") << Headers{};
    }
    void invalidRequest()
    {
        QFETCH(QString, url);
        QFETCH(Headers, headers);
        RawServer server([](const QByteArray &) { return QList<QByteArray>{"HTTP/1.1 204 No Content\r\n\r\n"}; });
        HttpStreamRequest request;
        // With an empty path url() gives only scheme, host and port, so "SERVER/" becomes the
        // server's root. The rows without the word keep their URL unchanged.
        request.url = QUrl(url.replace(QStringLiteral("SERVER"), server.url(QString()).toString()));
        request.headers = headers;
        request.body = "{}";
        Reader reader(std::move(request));
        QCOMPARE(reader.finishes, 0);
        // Even a fault known from the start is reported later through the event loop, so a caller
        // has time to connect to the signals.
        QVERIFY(!reader.stream->isFinished());
        QVERIFY(reader.waitFinished());
        QCOMPARE(reader.stream->error(), HttpStream::Error::InvalidRequest);
        QVERIFY(!reader.stream->errorString().isEmpty());
        // Each header row carries this marker in its value, so the error text must not quote
        // header values.
        QVERIFY(!reader.stream->errorString().contains(QLatin1String("sk-secret")));
        // A connection made by mistake would need a moment to reach the server, so the zero is
        // checked only after a pause.
        QTest::qWait(20);
        QCOMPARE(server.connections, 0);
        QCOMPARE(reader.finishes, 1);
    }

    void abortMidBody()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        ScriptedReply reply = ScriptedReply::stream("text/event-stream", "data: first\n\n");
        reply.keepOpen = true;
        server.enqueue(reply);
        // Nothing reads on the signal, so the bytes are still in the stream when it is aborted and
        // can be checked afterwards.
        Reader reader(get(server.url(QStringLiteral("/stream"))), false);
        QVERIFY(spinUntil([&] { return reader.stream->bytesAvailable() > 0; }, std::chrono::seconds(5)));
        QCOMPARE(server.closedByClient(), 0);

        reader.stream->abort();
        QCOMPARE(reader.finishes, 1); // before abort() returned
        QVERIFY(reader.stream->isFinished());
        QCOMPARE(reader.stream->error(), HttpStream::Error::Aborted);
        QCOMPARE(reader.stream->errorString(), QStringLiteral("Operation canceled"));
        QCOMPARE(reader.stream->readAll(), QByteArray("data: first\n\n"));
        // A second abort() has to do nothing: neither another signal nor a change of the result.
        reader.stream->abort();
        QCOMPARE(reader.finishes, 1);
        QVERIFY(spinUntil([&] { return server.closedByClient() == 1; }, std::chrono::seconds(5)));
        QCOMPARE(reader.finishes, 1);
    }

    void destroyedUnfinished()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        ScriptedReply reply = ScriptedReply::stream("text/event-stream", "data: first\n\n");
        reply.keepOpen = true;
        server.enqueue(reply);
        auto reader = std::make_unique<Reader>(get(server.url(QStringLiteral("/stream"))));
        // Waiting for body bytes makes sure the stream is destroyed in the middle of a reply and
        // not while it connects.
        QVERIFY(spinUntil([&] { return !reader->body.isEmpty(); }, std::chrono::seconds(5)));
        int finishes = 0;
        QObject::connect(reader->stream.get(), &HttpStream::finished, [&] { ++finishes; });
        // Only the stream goes; the Reader its handlers point to is still alive, so a stray signal
        // would be counted and not crash the test.
        reader->stream.reset();
        QCOMPARE(finishes, 0); // destroyed quietly
        QVERIFY(spinUntil([&] { return server.closedByClient() == 1; }, std::chrono::seconds(5)));
    }

    // Consumers end a stream from inside its own signals (a coroutine resumed by readyRead that
    // stops, throws or drops the stream): nothing may touch the stream or its socket afterwards.
    void endedInsideSignal_data()
    {
        QTest::addColumn<int>("signal"); // 0 headReceived, 1 readyRead, 2 finished
        QTest::addColumn<bool>("destroy"); // else abort
        // By the time of finished the outcome is settled, so there only destruction is tried.
        QTest::newRow("destroyed in headReceived") << 0 << true;
        QTest::newRow("destroyed in readyRead") << 1 << true;
        QTest::newRow("destroyed in finished") << 2 << true;
        QTest::newRow("aborted in headReceived") << 0 << false;
        QTest::newRow("aborted in readyRead") << 1 << false;
    }
    void endedInsideSignal()
    {
        QFETCH(int, signal);
        QFETCH(bool, destroy);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(ScriptedReply::stream("text/plain", "abcdefgh", 2, 2));
        // A plain pointer, because the handler deletes the stream itself; `alive` tells the test
        // whether that has happened.
        auto *stream = new HttpStream(get(server.url(QStringLiteral("/"))));
        QPointer<HttpStream> alive(stream);
        int finishes = 0;
        // Connected before `end`, and slots run in the order of connection, so the signal is
        // counted even when `end` then deletes the stream in finished.
        connect(stream, &HttpStream::finished, this, [&] { ++finishes; });
        // `stream` is captured by value. After an abort the handler may be called again, which
        // relies on a repeated abort() doing nothing.
        auto end = [&, stream] {
            if (destroy)
                delete stream;
            else
                stream->abort();
        };
        if (signal == 0)
            connect(stream, &HttpStream::headReceived, stream, end);
        else if (signal == 1)
            connect(stream, &HttpStream::readyRead, stream, end);
        else
            connect(stream, &HttpStream::finished, stream, end);
        if (destroy) {
            QVERIFY(spinUntil([&] { return !alive; }, std::chrono::seconds(5)));
        } else {
            QVERIFY(spinUntil([&] { return finishes > 0; }, std::chrono::seconds(5)));
            QCOMPARE(stream->error(), HttpStream::Error::Aborted);
        }
        // For headReceived and readyRead the reply is still under way, so the server must see the
        // client close. In finished the reply was already complete.
        if (signal < 2)
            QVERIFY(spinUntil([&] { return server.closedByClient() == 1; }, std::chrono::seconds(5)));
        QTest::qWait(10); // whatever was left to the event loop runs
        // Only a stream destroyed before its end stays silent. An aborted one, or one destroyed in
        // finished, has signalled exactly once.
        QCOMPARE(finishes, destroy && signal < 2 ? 0 : 1);
        // Frees the aborted stream; after the destroying rows the pointer is null and the delete
        // does nothing.
        delete alive.data();
    }

    void awaiterReadsStream()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        QByteArray body;
        for (int i = 0; i < 20; ++i)
            body += "data: {\"n\":" + QByteArray::number(i) + "}\n\n";
        server.enqueue(ScriptedReply::stream("text/event-stream", body, 17, 1));
        HttpStream stream(get(server.url(QStringLiteral("/stream"))));

        // Bytes waiting make the awaiter ready, unless it waits for more than those.
        QVERIFY(!stream.activity().await_ready());
        QVERIFY(spinUntil([&] { return stream.bytesAvailable() > 0; }, std::chrono::seconds(5)));
        // await_ready() is called directly, without a coroutine, to see whether a co_await would
        // suspend at this moment.
        QVERIFY(stream.activity().await_ready());
        QVERIFY(!stream.activity(true).await_ready());

        int waits = 0;
        const QByteArray text = runTask(readToEnd(&stream, &waits), std::chrono::seconds(5));
        QCOMPARE(text, body);
        QCOMPARE(stream.error(), HttpStream::Error::None);
        QCOMPARE(stream.status(), 200);
        QVERIFY(waits > 1); // it really waited for pieces
        // No bytes are left at this point, so it is the end of the stream alone that makes the
        // awaiter ready.
        QVERIFY(stream.activity(true).await_ready()); // finished
    }

    void awaiterDestroyedWhileWaiting()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(ScriptedReply::stream("text/plain", "late", 0, 20));
        HttpStream stream(get(server.url(QStringLiteral("/"))));
        bool resumed = false;
        Eager waiting = waitOnce(&stream, &resumed);
        QVERIFY(!waiting.handle.done());
        // Destroying the frame destroys the awaiter in it, which has to withdraw from the stream;
        // otherwise the next signal would resume a frame that no longer exists.
        waiting.handle.destroy();
        bool finished = false;
        connect(&stream, &HttpStream::finished, this, [&] { finished = true; });
        // The stream goes on to its normal end without the waiter, and its bytes are still there
        // to be read.
        QVERIFY(spinUntil([&] { return finished; }, std::chrono::seconds(5)));
        QCOMPARE(stream.readAll(), QByteArray("late"));
        QVERIFY(!resumed);
    }

    void streamDestroyedWhileAwaited()
    {
        // No parts and no close: the server takes the request and stays silent, so nothing but the
        // destruction can wake the coroutine.
        RawServer server([](const QByteArray &) { return QList<QByteArray>{}; });
        server.closeAfterReply = false;
        auto stream = std::make_unique<HttpStream>(get(server.url(QStringLiteral("/"))));
        // The request has arrived, so the stream is connected and really waiting for a reply when
        // it is destroyed.
        QVERIFY(spinUntil([&] { return server.requests.size() == 1; }, std::chrono::seconds(5)));
        int outcome = 0;
        Eager waiting = waitForGone(stream.get(), &outcome);
        QVERIFY(!waiting.handle.done());
        stream.reset();
        QCOMPARE(outcome, 0); // not inside the destructor
        // The coroutine is resumed from the event loop, when the stream's destructor is long done.
        QVERIFY(spinUntil([&] { return outcome != 0; }, std::chrono::seconds(5)));
        QCOMPARE(outcome, 2); // resumed, and the stream reads as gone
        QVERIFY(waiting.handle.done());
        waiting.handle.destroy();
    }

    void tlsTrusted_data()
    {
        QTest::addColumn<QString>("host");
        // The client also checks the name it connected to, so the certificate has to cover the
        // address as well as the host name.
        QTest::newRow("IP address") << QStringLiteral("127.0.0.1");
        QTest::newRow("host name") << QStringLiteral("localhost");
    }
    void tlsTrusted()
    {
        QFETCH(QString, host);
        RawServer server([](const QByteArray &request) { return partsFor(request, chunkedReply); }, tlsServer());
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the whole CA list, so the connection succeeds because of this one certificate.
        tls.setCaCertificates({localhostCertificate()});
        // Written byte by byte, the decrypted data also arrives in small pieces, so the decoder is
        // exercised over TLS as over plain sockets.
        for (const QString &path : {QStringLiteral("/whole"), QStringLiteral("/bytes")}) {
            HttpStreamRequest request = get(server.url(path, host));
            request.tls = tls;
            Reader reader(std::move(request));
            QVERIFY(reader.waitFinished());
            QVERIFY2(reader.stream->error() == HttpStream::Error::None, qPrintable(reader.stream->errorString()));
            QCOMPARE(reader.stream->status(), 200);
            QCOMPARE(reader.body, QByteArray("hello, chunked!0123456789"));
        }
        QCOMPARE(server.requests.size(), 2);
        // The Host header repeats the host as the URL has it, followed by a colon and the port.
        QVERIFY(server.requests.first().contains("\r\nHost: " + host.toLatin1() + ':'));
    }

    void tlsUntrusted()
    {
        RawServer server([](const QByteArray &request) { return partsFor(request, chunkedReply); }, tlsServer());
        // The request sets no TLS configuration, so the test certificate is unknown to the client
        // and the handshake must fail.
        Reader reader(get(server.url(QStringLiteral("/whole"))));
        QVERIFY(reader.waitFinished());
        QCOMPARE(reader.stream->error(), HttpStream::Error::Transport);
        // The wording comes from the TLS layer, so only the telling part of it is matched.
        QVERIFY2(reader.stream->errorString().contains(QLatin1String("self-signed")),
            qPrintable(reader.stream->errorString()));
        QCOMPARE(reader.heads, 0);
        QVERIFY(server.requests.isEmpty()); // nothing was sent to an unverified peer
    }
};

TESSARY_TEST_CLASS(HttpStreamTest)

#include "httpstreamtest.moc"
