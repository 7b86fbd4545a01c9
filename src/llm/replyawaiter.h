#pragma once

// Small helpers for reading a QNetworkReply from a coroutine: an awaiter that resumes when the
// reply has more bytes or has finished, and owners that abort an unfinished reply or stream.

#include "httpstream.h"

#include <QNetworkReply>

#include <coroutine>

namespace tessary {

// Owns a reply or stream: one still running is aborted, which closes its connection at once, and
// it is deleted later, as it may be inside one of its own signals.
template<typename Transfer>
struct AbortingDeleter
{
    void operator()(Transfer *transfer) const
    {
        if (!transfer)
            return;
        if (!transfer->isFinished())
            transfer->abort();
        transfer->deleteLater();
    }
};
struct ReplyDeleter : AbortingDeleter<QNetworkReply>
{
};
struct HttpStreamDeleter : AbortingDeleter<HttpStream>
{
};

class ReplyActivity
{
public:
    // With `moreThanBuffered`, waits for bytes beyond those already buffered.
    explicit ReplyActivity(QNetworkReply *reply, bool moreThanBuffered = false)
        : m_reply(reply)
        , m_moreThanBuffered(moreThanBuffered)
    {
    }
    ~ReplyActivity()
    {
        // A stream dropped while waiting must not be resumed by the reply's last signals.
        QObject::disconnect(m_onData);
        QObject::disconnect(m_onFinished);
    }
    ReplyActivity(ReplyActivity &&) = default;
    ReplyActivity(const ReplyActivity &) = delete;
    ReplyActivity &operator=(const ReplyActivity &) = delete;

    bool await_ready() const
    {
        return m_reply->isFinished() || (!m_moreThanBuffered && m_reply->bytesAvailable() > 0);
    }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        auto resume = [this, waiter] {
            QObject::disconnect(m_onData);
            QObject::disconnect(m_onFinished);
            waiter.resume();
        };
        m_onData = QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, resume);
        m_onFinished = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume);
    }
    void await_resume() const { }

private:
    QNetworkReply *m_reply;
    bool m_moreThanBuffered;
    QMetaObject::Connection m_onData;
    QMetaObject::Connection m_onFinished;
};

} // namespace tessary
