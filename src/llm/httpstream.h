#pragma once

// One HTTP/1.1 request whose reply body is read as it arrives, straight off the socket
// (QTcpSocket, or QSslSocket for https). Streamed model replies use it instead of
// QNetworkAccessManager: Qt's HTTP client hands every transfer chunk from its network thread to
// the event loop one by one, which caps a stream of small chunks at a few thousand events a
// second. Here each socket read is decoded at once, however many chunks it holds, and the
// decoded bytes wait in one buffer for the reader.
//
// One connection per request ("Connection: close"); no redirects, no compression.

#include "httpreplydecoder.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <coroutine>
#include <memory>
#include <optional>

class QTcpSocket;

namespace tessary {

struct HttpStreamRequest
{
    QUrl url; // http or https
    QByteArray method = "POST";
    QList<QPair<QByteArray, QByteArray>> headers; // sent as given; framing headers are added
    QByteArray body;
    // For https: the TLS settings (certificate authorities, ...); the defaults when absent.
    std::optional<QSslConfiguration> tls;
};

class HttpStream : public QObject
{
    Q_OBJECT
public:
    enum class Error {
        None,
        Transport, // the connection failed or broke (refused, host not found, TLS, closed early)
        Protocol, // the peer's reply is not HTTP/1.x as we can read it
        InvalidRequest, // the request cannot be sent (bad URL, a line break in a header)
        Aborted,
    };

    // Starts connecting at once.
    explicit HttpStream(HttpStreamRequest request, QObject *parent = nullptr);
    ~HttpStream() override; // aborts an unfinished request

    // The status line and headers; valid once hasHead().
    bool hasHead() const { return m_decoder.hasHead(); }
    int status() const { return m_decoder.status(); }
    QByteArray reasonPhrase() const { return m_decoder.reasonPhrase(); }
    // The named header's value (names compare case-insensitively; repeated headers are joined
    // with ", "); empty when absent.
    QByteArray header(QByteArrayView name) const;

    // Decoded body bytes received and not yet read.
    qsizetype bytesAvailable() const { return m_body.size(); }
    QByteArray readAll();
    QByteArray read(qsizetype maxSize);

    // The body ended, the request failed, or it was aborted. Unread body bytes stay readable.
    bool isFinished() const { return m_finished; }
    Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }

    // Closes the connection at once; finished() is emitted before it returns (if not already).
    void abort();

    // Awaitable: resumes once the head arrives, more body bytes arrive, or the request finishes.
    // Ready at once when finished, or, unless `moreThanBuffered`, when bytes are waiting.
    // A stream destroyed while a coroutine waits resumes it on the next event-loop turn: hold
    // the stream in a QPointer where it can be destroyed by others.
    class Activity;
    Activity activity(bool moreThanBuffered = false);

Q_SIGNALS:
    void headReceived();
    void readyRead();
    void finished();

private:
    bool prepare(); // validates the request and builds m_requestBytes
    void start();
    void onConnected();
    void sendRequest(); // once connected, for https once encrypted
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    // Reads what the socket holds, decodes it, handles a peer close and emits what happened.
    void pump(bool peerClosed);
    void readSocket();
    void decode();
    void onPeerClosed();
    void emitProgress(bool newHead, bool newBody);
    void fail(Error error, const QString &text); // records the failure and emits finished()
    void setFailed(Error error, const QString &text);
    void finish(); // the body ended
    void releaseSocket();

    HttpStreamRequest m_request;
    QByteArray m_requestBytes; // the request as sent
    QString m_invalidRequest; // why the request cannot be sent, reported by start()
    std::unique_ptr<QTcpSocket> m_socket;
    int m_socketCallbacks = 0; // > 0 while a socket signal is being handled
    // Counts one socket signal being handled, for as long as the stream lives.
    class SocketCallback
    {
    public:
        explicit SocketCallback(HttpStream *stream)
            : m_stream(stream)
        {
            ++stream->m_socketCallbacks;
        }
        ~SocketCallback()
        {
            if (m_stream) // a handler may have destroyed the stream
                --m_stream->m_socketCallbacks;
        }
        SocketCallback(const SocketCallback &) = delete;
        SocketCallback &operator=(const SocketCallback &) = delete;

    private:
        QPointer<HttpStream> m_stream;
    };
    QByteArray m_input; // raw bytes not yet decoded
    qsizetype m_inputAt = 0;
    QByteArray m_body; // decoded bytes not yet read
    QByteArray m_spareBody; // the buffer readAll() last handed out, for reuse once released

    HttpReplyDecoder m_decoder;

    bool m_finished = false;
    bool m_finishedEmitted = false;
    Error m_error = Error::None;
    QString m_errorString;

    QList<Activity *> m_waiters; // suspended awaiters, woken when the stream is destroyed
};

class HttpStream::Activity
{
public:
    Activity(HttpStream *stream, bool moreThanBuffered);
    ~Activity();
    Activity(Activity &&other) noexcept;
    Activity(const Activity &) = delete;
    Activity &operator=(const Activity &) = delete;
    Activity &operator=(Activity &&) = delete;

    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> waiter);
    void await_resume() const { }

private:
    friend class HttpStream;

    void wake();
    void wakeLater(); // the stream is being destroyed
    void detach();

    QPointer<HttpStream> m_stream;
    bool m_moreThanBuffered;
    std::coroutine_handle<> m_waiter;
    // Shared with a resume posted by the stream's destructor; cleared if this awaiter goes first.
    std::shared_ptr<std::coroutine_handle<>> m_posted;
    QMetaObject::Connection m_connections[3];
};

} // namespace tessary
