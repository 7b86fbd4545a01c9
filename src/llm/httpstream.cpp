#include "httpstream.h"

#include <QLoggingCategory>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace tessary {

Q_DECLARE_LOGGING_CATEGORY(lcLlm)

namespace {

constexpr qint64 readChunkBytes = 256 * 1024;
const QString closedEarlyText = QStringLiteral("Connection closed before the reply was complete");

// Grows `buffer` so that `extra` more bytes fit without another allocation; doubling keeps a
// reader that lets bytes pile up from paying a copy of everything on every read.
void reserveMore(QByteArray &buffer, qsizetype extra)
{
    const qsizetype needed = buffer.size() + extra;
    if (needed > buffer.capacity())
        buffer.reserve(std::max(needed, 2 * buffer.capacity()));
}

} // namespace

HttpStream::HttpStream(HttpStreamRequest request, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_decoder(m_request.method.compare("HEAD", Qt::CaseInsensitive) == 0)
{
    // Connecting starts on the next event-loop turn so that no signal (not even a synchronous
    // "connection refused") reaches the caller before it could connect to it.
    prepare();
    QMetaObject::invokeMethod(this, &HttpStream::start, Qt::QueuedConnection);
}

HttpStream::~HttpStream()
{
    m_finishedEmitted = true; // quietly: nobody is told about a stream they destroyed
    if (!m_finished)
        setFailed(Error::Aborted, QStringLiteral("Operation canceled"));
    releaseSocket();
    for (Activity *waiter : std::exchange(m_waiters, {}))
        waiter->wakeLater();
}

bool HttpStream::prepare()
{
    const QUrl &url = m_request.url;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        m_invalidRequest = QStringLiteral("Unsupported URL scheme \"%1\"").arg(url.scheme());
        return false;
    }
    const QString host = url.host(QUrl::FullyEncoded);
    if (!url.isValid() || host.isEmpty()) {
        m_invalidRequest = QStringLiteral("The URL has no host");
        return false;
    }
    if (!isHttpToken(m_request.method)) {
        m_invalidRequest = QStringLiteral("Invalid request method");
        return false;
    }

    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');

    QByteArray hostHeader = host.toLatin1();
    if (hostHeader.contains(':'))
        hostHeader = '[' + hostHeader + ']'; // an IPv6 literal
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    if (url.port() != -1 && url.port() != defaultPort)
        hostHeader += ':' + QByteArray::number(url.port());

    QByteArray head;
    head.reserve(256 + target.size());
    head += m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + hostHeader + "\r\n";
    for (const auto &[name, value] : m_request.headers) {
        if (!isHttpToken(name)) {
            m_invalidRequest
                = QStringLiteral("Invalid header name \"%1\"").arg(QString::fromLatin1(name.toPercentEncoding()));
            return false;
        }
        // A key pasted with a line break must not split the request into two.
        if (value.contains('\r') || value.contains('\n') || value.contains('\0')) {
            m_invalidRequest
                = QStringLiteral("The value of header \"%1\" holds a line break or NUL").arg(QString::fromLatin1(name));
            return false;
        }
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "transfer-encoding")
            continue; // the framing is ours
        head += name + ": " + value + "\r\n";
    }
    const QByteArray method = m_request.method.toUpper();
    if (method == "POST" || method == "PUT" || !m_request.body.isEmpty())
        head += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    m_requestBytes = head + m_request.body;
    return true;
}

void HttpStream::start()
{
    if (m_finished)
        return; // aborted before it started
    if (!m_invalidRequest.isEmpty()) {
        fail(Error::InvalidRequest, m_invalidRequest);
        return;
    }
    const QUrl &url = m_request.url;
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QString host = url.host();
    const quint16 port = quint16(url.port(https ? 443 : 80));

    if (https) {
        if (!QSslSocket::supportsSsl()) {
            fail(Error::Transport, QStringLiteral("TLS is not available"));
            return;
        }
        auto *socket = new QSslSocket;
        m_socket.reset(socket);
        QSslConfiguration tls = m_request.tls.value_or(QSslConfiguration::defaultConfiguration());
        tls.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
        socket->setSslConfiguration(tls);
        connect(socket, &QSslSocket::encrypted, this, &HttpStream::sendRequest);
        connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            const SocketCallback callback(this);
            QStringList texts;
            for (const QSslError &error : errors)
                texts.append(error.errorString());
            if (!m_finished)
                fail(Error::Transport, texts.join(QStringLiteral("; ")));
        });
    } else {
        m_socket = std::make_unique<QTcpSocket>();
    }
    // Reads of a bounded size keep each read, its decoding and the reader's parsing within the
    // CPU caches and spare the page faults of fresh multi-megabyte buffers; an unbounded socket
    // buffer takes whatever the kernel holds (megabytes when the sender is ahead).
    m_socket->setReadBufferSize(readChunkBytes);
    connect(m_socket.get(), &QTcpSocket::connected, this, &HttpStream::onConnected);
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &HttpStream::onReadyRead);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, &HttpStream::onDisconnected);
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, &HttpStream::onSocketError);

    if (https)
        static_cast<QSslSocket *>(m_socket.get())->connectToHostEncrypted(host, port);
    else
        m_socket->connectToHost(host, port);
}

void HttpStream::onConnected()
{
    if (m_finished)
        return;
    // Before the TLS handshake too: its last flight and the request must not wait for an ACK.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!qobject_cast<QSslSocket *>(m_socket.get()))
        sendRequest();
}

void HttpStream::sendRequest()
{
    if (!m_finished)
        m_socket->write(m_requestBytes);
}

void HttpStream::onReadyRead()
{
    if (m_finished)
        return;
    const SocketCallback callback(this);
    pump(false);
}

void HttpStream::onDisconnected()
{
    if (m_finished)
        return;
    const SocketCallback callback(this);
    pump(true);
}

void HttpStream::onSocketError()
{
    if (m_finished)
        return;
    const SocketCallback callback(this);
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        pump(true); // what the peer sent before closing may still complete the reply
    else
        fail(Error::Transport, m_socket->errorString());
}

void HttpStream::pump(bool peerClosed)
{
    const bool hadHead = m_decoder.hasHead();
    const qsizetype bodyBefore = m_body.size();
    readSocket();
    decode();
    if (peerClosed && !m_finished)
        onPeerClosed();
    emitProgress(!hadHead && m_decoder.hasHead(), m_body.size() > bodyBefore);
}

void HttpStream::readSocket()
{
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return;
    // Dropping the consumed prefix once per read (Qt moves the start pointer, no copy).
    if (m_inputAt > 0) {
        m_input.remove(0, m_inputAt);
        m_inputAt = 0;
    }
    if (m_input.isEmpty()) {
        // Takes the socket's buffer block over without a copy when it holds exactly this much.
        m_input = m_socket->read(available);
        return;
    }
    const qsizetype old = m_input.size();
    reserveMore(m_input, available);
    m_input.resize(old + available);
    const qint64 got = m_socket->read(m_input.data() + old, available);
    m_input.resize(old + std::max<qint64>(got, 0));
}

void HttpStream::decode()
{
    if (m_finished)
        return;
    if (m_body.isEmpty() && m_spareBody.isDetached()) {
        // The reader let go of the last buffer it took: decoding into it again spares a fresh
        // allocation per read (and, for large ones, faulting its pages in).
        m_body = std::exchange(m_spareBody, QByteArray());
        m_body.resize(0);
    }
    switch (m_decoder.decode(m_input, m_inputAt, m_body)) {
    case HttpReplyDecoder::Result::NeedMore:
        break;
    case HttpReplyDecoder::Result::Complete:
        finish();
        break;
    case HttpReplyDecoder::Result::Failed:
        setFailed(Error::Protocol, m_decoder.errorString());
        break;
    }
}

void HttpStream::onPeerClosed()
{
    if (!m_decoder.hasHead()) {
        const bool hasText = m_socket && m_socket->error() != QAbstractSocket::UnknownSocketError;
        setFailed(Error::Transport, hasText ? m_socket->errorString() : QStringLiteral("Connection closed"));
    } else if (m_decoder.endsAtClose()) {
        finish();
    } else {
        setFailed(Error::Transport, closedEarlyText);
    }
}

void HttpStream::emitProgress(bool newHead, bool newBody)
{
    if (m_finishedEmitted)
        return;
    // A listener may abort or destroy the stream inside any of these signals.
    QPointer<HttpStream> self(this);
    if (newHead) {
        Q_EMIT headReceived();
        if (!self || m_finishedEmitted)
            return;
    }
    if (newBody) {
        Q_EMIT readyRead();
        if (!self || m_finishedEmitted)
            return;
    }
    if (m_finished && !m_finishedEmitted) {
        m_finishedEmitted = true;
        Q_EMIT finished();
    }
}

void HttpStream::setFailed(Error error, const QString &text)
{
    if (m_finished)
        return;
    m_finished = true;
    m_error = error;
    m_errorString = text;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    if (error != Error::Aborted) // a reader that stops early is no failure
        qCDebug(lcLlm).noquote() << "HTTP stream to" << m_request.url.host() << "failed:" << text;
}

void HttpStream::fail(Error error, const QString &text)
{
    setFailed(error, text);
    emitProgress(false, false);
}

void HttpStream::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort(); // the reply is whole; nothing more is read or sent
    }
}

void HttpStream::releaseSocket()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    // Deleting a socket inside one of its own signals would pull the object from under Qt.
    if (m_socketCallbacks > 0)
        m_socket.release()->deleteLater();
    else
        m_socket.reset();
}

void HttpStream::abort()
{
    if (!m_finished)
        setFailed(Error::Aborted, QStringLiteral("Operation canceled"));
    if (!m_finishedEmitted) {
        m_finishedEmitted = true;
        Q_EMIT finished();
    }
}

QByteArray HttpStream::header(QByteArrayView name) const
{
    return m_decoder.header(name);
}

QByteArray HttpStream::readAll()
{
    QByteArray bytes = std::exchange(m_body, QByteArray());
    m_spareBody = bytes; // shared with the reader until it lets go; then decode() reuses it
    return bytes;
}

QByteArray HttpStream::read(qsizetype maxSize)
{
    if (maxSize >= m_body.size())
        return readAll();
    if (maxSize <= 0)
        return {};
    QByteArray part = m_body.first(maxSize);
    m_body.remove(0, maxSize);
    return part;
}

HttpStream::Activity HttpStream::activity(bool moreThanBuffered)
{
    return Activity(this, moreThanBuffered);
}

HttpStream::Activity::Activity(HttpStream *stream, bool moreThanBuffered)
    : m_stream(stream)
    , m_moreThanBuffered(moreThanBuffered)
{
}

HttpStream::Activity::~Activity()
{
    // A coroutine destroyed while waiting must not be resumed later.
    detach();
    if (m_posted)
        *m_posted = {};
}

HttpStream::Activity::Activity(Activity &&other) noexcept
    : m_stream(other.m_stream)
    , m_moreThanBuffered(other.m_moreThanBuffered)
{
    // Awaiters move only before they suspend, so there is nothing connected to carry over.
}

bool HttpStream::Activity::await_ready() const
{
    return !m_stream || m_stream->isFinished() || (!m_moreThanBuffered && m_stream->bytesAvailable() > 0);
}

void HttpStream::Activity::await_suspend(std::coroutine_handle<> waiter)
{
    m_waiter = waiter;
    HttpStream *stream = m_stream.data();
    auto resume = [this] { wake(); };
    m_connections[0] = QObject::connect(stream, &HttpStream::headReceived, stream, resume);
    m_connections[1] = QObject::connect(stream, &HttpStream::readyRead, stream, resume);
    m_connections[2] = QObject::connect(stream, &HttpStream::finished, stream, resume);
    stream->m_waiters.append(this);
}

void HttpStream::Activity::detach()
{
    for (QMetaObject::Connection &connection : m_connections)
        QObject::disconnect(std::exchange(connection, {}));
    if (m_stream)
        m_stream->m_waiters.removeOne(this);
}

void HttpStream::Activity::wake()
{
    detach();
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume(); // may destroy this awaiter
}

void HttpStream::Activity::wakeLater()
{
    // Resuming inside the stream's destructor would run the coroutine against a half-destroyed
    // object; on the next turn its QPointer to the stream reads null.
    for (QMetaObject::Connection &connection : m_connections)
        QObject::disconnect(std::exchange(connection, {}));
    if (!m_waiter)
        return;
    m_posted = std::make_shared<std::coroutine_handle<>>(std::exchange(m_waiter, {}));
    QTimer::singleShot(0, [posted = m_posted] {
        if (auto waiter = std::exchange(*posted, {}))
            waiter.resume();
    });
}

} // namespace tessary
