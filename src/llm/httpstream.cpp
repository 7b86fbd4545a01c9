#include "httpstream.h"

#include <QLoggingCategory>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <cstring>

namespace tessary {

Q_DECLARE_LOGGING_CATEGORY(lcLlm)

namespace {

constexpr qsizetype maxHeadBytes = 64 * 1024;
constexpr qsizetype maxChunkSizeLine = 1024;
constexpr qint64 maxChunkSize = qint64(1) << 62;
const QString closedEarlyText = QStringLiteral("Connection closed before the reply was complete");

// RFC 9110 token characters.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// The value of a hex digit, or -1.
struct HexTable
{
    signed char value[256];
    constexpr HexTable()
        : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = -1;
        for (int i = 0; i < 10; ++i)
            value['0' + i] = char(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = char(10 + i);
            value['A' + i] = char(10 + i);
        }
    }
};
constexpr HexTable hexTable;

QByteArrayView trimmedView(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.sliced(begin, end - begin);
}

// A line without its line end (LF or CRLF).
QByteArrayView withoutLineEnd(const char *begin, const char *newline)
{
    const char *end = newline;
    if (end > begin && end[-1] == '\r')
        --end;
    return QByteArrayView(begin, end - begin);
}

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
    if (!isToken(m_request.method)) {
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
        if (!isToken(name)) {
            m_invalidRequest = QStringLiteral("Invalid header name \"%1\"")
                                   .arg(QString::fromLatin1(name.toPercentEncoding()));
            return false;
        }
        // A key pasted with a line break must not split the request into two.
        if (value.contains('\r') || value.contains('\n') || value.contains('\0')) {
            m_invalidRequest =
                QStringLiteral("The value of header \"%1\" holds a line break or NUL").arg(QString::fromLatin1(name));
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
            ++m_socketCallbacks;
            QPointer<HttpStream> self(this);
            QStringList texts;
            for (const QSslError &error : errors)
                texts.append(error.errorString());
            if (!m_finished)
                fail(Error::Transport, texts.join(QStringLiteral("; ")));
            if (self)
                --m_socketCallbacks;
        });
    } else {
        m_socket = std::make_unique<QTcpSocket>();
    }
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
    ++m_socketCallbacks;
    QPointer<HttpStream> self(this);
    pump(false);
    if (self)
        --m_socketCallbacks;
}

void HttpStream::onDisconnected()
{
    if (m_finished)
        return;
    ++m_socketCallbacks;
    QPointer<HttpStream> self(this);
    pump(true);
    if (self)
        --m_socketCallbacks;
}

void HttpStream::onSocketError()
{
    if (m_finished)
        return;
    ++m_socketCallbacks;
    QPointer<HttpStream> self(this);
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        pump(true); // what the peer sent before closing may still complete the reply
    else
        fail(Error::Transport, m_socket->errorString());
    if (self)
        --m_socketCallbacks;
}

void HttpStream::pump(bool peerClosed)
{
    const bool hadHead = m_hasHead;
    const qsizetype bodyBefore = m_body.size();
    readSocket();
    decode();
    if (peerClosed && !m_finished)
        onPeerClosed();
    emitProgress(!hadHead && m_hasHead, m_body.size() > bodyBefore);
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
    if (!m_hasHead && !parseHead())
        return;
    decodeBody();
}

void HttpStream::onPeerClosed()
{
    if (!m_hasHead) {
        const bool hasText = m_socket && m_socket->error() != QAbstractSocket::UnknownSocketError;
        setFailed(Error::Transport, hasText ? m_socket->errorString() : QStringLiteral("Connection closed"));
    } else if (m_framing == Framing::UntilClose) {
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
    QByteArray joined;
    bool found = false;
    for (const auto &[key, value] : m_headers) {
        if (qstrnicmp(key.constData(), key.size(), name.data(), name.size()) != 0)
            continue;
        if (found)
            joined += ", ";
        joined += value;
        found = true;
    }
    return joined;
}

QByteArray HttpStream::readAll()
{
    return std::exchange(m_body, QByteArray());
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

bool HttpStream::parseHead()
{
    const char *data = m_input.constData();
    const qsizetype end = m_input.size();
    while (!m_hasHead) {
        const char *lineStart = data + m_inputAt;
        const auto *newline = static_cast<const char *>(std::memchr(lineStart, '\n', size_t(end - m_inputAt)));
        const qsizetype lineBytes = newline ? newline - lineStart + 1 : end - m_inputAt;
        if (m_headBytes + lineBytes > maxHeadBytes) {
            setFailed(Error::Protocol, QStringLiteral("The reply head is larger than 64 KiB"));
            return false;
        }
        if (!newline)
            return false;
        m_headBytes += lineBytes;
        m_inputAt += lineBytes;
        if (!parseHeadLine(withoutLineEnd(lineStart, newline)))
            return false;
    }
    return true;
}

bool HttpStream::parseHeadLine(QByteArrayView line)
{
    if (!m_sawStatusLine) {
        // HTTP/1.x NNN reason
        const bool versionOk = line.size() >= 12 && line.startsWith("HTTP/1.") && line[7] >= '0' && line[7] <= '9'
            && line[8] == ' ' && (line.size() == 12 || line[12] == ' ');
        int status = 0;
        for (qsizetype i = 9; versionOk && i < 12; ++i) {
            if (line[i] < '0' || line[i] > '9') {
                status = -1;
                break;
            }
            status = status * 10 + (line[i] - '0');
        }
        if (!versionOk || status < 100 || status > 599) {
            setFailed(Error::Protocol, QStringLiteral("The reply does not start with an HTTP/1.x status line"));
            return false;
        }
        m_status = status;
        m_reason = line.size() > 12 ? trimmedView(line.sliced(13)).toByteArray() : QByteArray();
        m_sawStatusLine = true;
        return true;
    }

    if (line.isEmpty()) {
        if (m_status < 200) {
            // An interim reply (100 Continue): the real head follows.
            m_sawStatusLine = false;
            m_headBytes = 0;
            m_headers.clear();
            m_reason.clear();
            m_status = 0;
            return true;
        }
        if (!chooseFraming())
            return false;
        m_hasHead = true;
        return true;
    }

    const qsizetype colon = line.indexOf(':');
    const QByteArrayView name = colon > 0 ? line.first(colon) : QByteArrayView();
    if (!isToken(name)) {
        setFailed(Error::Protocol, QStringLiteral("The reply holds a malformed header line"));
        return false;
    }
    m_headers.append({name.toByteArray().toLower(), trimmedView(line.sliced(colon + 1)).toByteArray()});
    return true;
}

bool HttpStream::chooseFraming()
{
    const QByteArray method = m_request.method.toUpper();
    if (m_status == 204 || m_status == 304 || method == "HEAD") {
        m_framing = Framing::None;
        return true;
    }
    const QByteArray transferEncoding = header("transfer-encoding");
    if (!transferEncoding.isEmpty()) {
        // Chunked must be the last coding; a body with any other last coding runs to the close.
        const QByteArray last = transferEncoding.split(',').constLast().trimmed().toLower();
        m_framing = last == "chunked" ? Framing::Chunked : Framing::UntilClose;
        m_chunkState = ChunkState::Size;
        return true;
    }
    const bool hasLength = std::any_of(m_headers.cbegin(), m_headers.cend(),
                                       [](const auto &field) { return field.first == "content-length"; });
    if (!hasLength) {
        m_framing = Framing::UntilClose;
        return true;
    }
    // Repeated values (or a list) must all agree.
    qint64 length = -1;
    for (const QByteArray &part : header("content-length").split(',')) {
        const QByteArray digits = part.trimmed();
        bool ok = !digits.isEmpty();
        for (char c : digits)
            ok = ok && c >= '0' && c <= '9';
        const qint64 value = ok && digits.size() <= 18 ? digits.toLongLong(&ok) : -1;
        if (!ok || value < 0 || (length >= 0 && value != length)) {
            setFailed(Error::Protocol, QStringLiteral("The reply has an invalid Content-Length"));
            return false;
        }
        length = value;
    }
    m_framing = Framing::Length;
    m_remaining = length;
    return true;
}

bool HttpStream::decodeBody()
{
    switch (m_framing) {
    case Framing::None:
        finish();
        return false;
    case Framing::Length: {
        const qint64 take = std::min<qint64>(m_remaining, m_input.size() - m_inputAt);
        m_body.append(m_input.constData() + m_inputAt, take);
        m_inputAt += take;
        m_remaining -= take;
        if (m_remaining == 0) {
            finish();
            return false;
        }
        return true;
    }
    case Framing::UntilClose:
        m_body.append(m_input.constData() + m_inputAt, m_input.size() - m_inputAt);
        m_inputAt = m_input.size();
        return true;
    case Framing::Chunked:
        return decodeChunked();
    }
    return false;
}

bool HttpStream::decodeChunked()
{
    // The hot loop of a stream of tiny chunks: every chunk of the read is decoded into the one
    // body buffer, written through a raw pointer; no allocation or signal per chunk.
    const char *in = m_input.constData();
    const qsizetype inEnd = m_input.size();
    qsizetype at = m_inputAt;
    if (at == inEnd)
        return true;

    const qsizetype bodyStart = m_body.size();
    reserveMore(m_body, inEnd - at); // the decoded bytes never outnumber the encoded ones
    m_body.resize(bodyStart + (inEnd - at));
    char *const outBegin = m_body.data();
    char *out = outBegin + bodyStart;

    // The state lives in locals while the loop runs: stores through `this` would be repeated for
    // every chunk, since the compiler must assume the output may alias the members.
    ChunkState state = m_chunkState;
    qint64 remaining = m_remaining;
    qsizetype trailerBytes = m_trailerBytes;
    bool complete = false;
    const char *error = nullptr; // static text
    while (at < inEnd && !error && !complete) {
        switch (state) {
        case ChunkState::Size: {
            // The common line: up to 15 hex digits then CRLF; no extension, no overflow possible.
            {
                const char *p = in + at;
                const char *limit = std::min(in + inEnd, p + 16);
                quint64 size = 0;
                const char *q = p;
                for (int digit; q < limit && (digit = hexTable.value[static_cast<unsigned char>(*q)]) >= 0; ++q)
                    size = (size << 4) | quint64(digit);
                if (q > p && q - p <= 15 && q + 1 < in + inEnd && q[0] == '\r' && q[1] == '\n') {
                    at = q + 2 - in;
                    if (size == 0) {
                        state = ChunkState::Trailer;
                        trailerBytes = 0;
                    } else {
                        remaining = qint64(size);
                        state = ChunkState::Data;
                    }
                    break;
                }
            }
            const auto *newline = static_cast<const char *>(std::memchr(in + at, '\n', size_t(inEnd - at)));
            if (!newline) {
                if (inEnd - at > maxChunkSizeLine)
                    error = "The reply has a chunk size line longer than 1 KiB";
                goto needMore;
            }
            const qsizetype lineLength = newline - (in + at);
            if (lineLength > maxChunkSizeLine) {
                error = "The reply has a chunk size line longer than 1 KiB";
                break;
            }
            const char *p = in + at;
            const char *lineEnd = newline;
            if (lineEnd > p && lineEnd[-1] == '\r')
                --lineEnd;
            qint64 size = 0;
            const char *digitsStart = p;
            while (p < lineEnd) {
                const int digit = hexTable.value[static_cast<unsigned char>(*p)];
                if (digit < 0)
                    break;
                // Checked before shifting, so the size cannot overflow.
                if (size > (maxChunkSize >> 4) || (size << 4) + digit > maxChunkSize) {
                    error = "The reply has a chunk larger than 2^62 bytes";
                    break;
                }
                size = (size << 4) + digit;
                ++p;
            }
            if (error)
                break;
            while (p < lineEnd && (*p == ' ' || *p == '\t'))
                ++p;
            if (p == digitsStart || (p < lineEnd && *p != ';')) {
                error = "The reply has an invalid chunk size";
                break;
            }
            at = newline - in + 1; // extensions after ';' are ignored
            if (size == 0) {
                state = ChunkState::Trailer;
                trailerBytes = 0;
            } else {
                remaining = size;
                state = ChunkState::Data;
            }
            break;
        }
        case ChunkState::Data: {
            const qsizetype take = qsizetype(std::min<qint64>(remaining, inEnd - at));
            std::memcpy(out, in + at, size_t(take));
            out += take;
            at += take;
            remaining -= take;
            if (remaining == 0)
                state = ChunkState::DataEnd;
            break;
        }
        case ChunkState::DataEnd:
            if (in[at] == '\n') {
                ++at;
            } else if (in[at] == '\r') {
                if (at + 1 == inEnd)
                    goto needMore;
                if (in[at + 1] != '\n') {
                    error = "The reply has a chunk without its line end";
                    break;
                }
                at += 2;
            } else {
                error = "The reply has a chunk longer than its size";
                break;
            }
            state = ChunkState::Size;
            break;
        case ChunkState::Trailer: {
            // Trailer fields are read and dropped; an empty line ends the body.
            const auto *newline = static_cast<const char *>(std::memchr(in + at, '\n', size_t(inEnd - at)));
            const qsizetype lineBytes = newline ? newline - (in + at) + 1 : inEnd - at;
            if (trailerBytes + lineBytes > maxHeadBytes) {
                error = "The reply's trailer is larger than 64 KiB";
                break;
            }
            if (!newline)
                goto needMore;
            const bool empty = withoutLineEnd(in + at, newline).isEmpty();
            trailerBytes += lineBytes;
            at += lineBytes;
            if (empty)
                complete = true;
            break;
        }
        }
    }
needMore:
    m_chunkState = state;
    m_remaining = remaining;
    m_trailerBytes = trailerBytes;
    m_inputAt = at;
    m_body.resize(out - outBegin);
    if (error) {
        setFailed(Error::Protocol, QString::fromLatin1(error));
        return false;
    }
    if (complete) {
        finish();
        return false;
    }
    return true;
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
