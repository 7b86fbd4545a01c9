#pragma once

// Owning a model call's QNetworkReply and holding it to its time limits.

#include "llmclient.h"

#include <QNetworkReply>
#include <QObject>

#include <optional>

namespace tessary {

// Owns a reply: one still running is aborted, which closes its connection at once, and it is
// deleted later, as it may be inside one of its own signals.
struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        if (!reply)
            return;
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
};

// Aborts a reply whose head (status and headers, after any interim answers) has not arrived
// within the connect limit, whose answer then makes no progress for the idle limit, or whose
// call runs past its total limit, and says which limit passed. Only what the reader reports
// with noteProgress() counts as progress: bytes that complete nothing (a line dribbled a byte
// at a time, keep-alive comments) do not keep a call alive. Runs on the limits' clock; one
// timed call is pending at a time, however much arrives.
class ReplyWatch : public QObject
{
    Q_OBJECT
public:
    // `callStartMs`: when the call began on the limits' clock (a redirected call keeps its start).
    ReplyWatch(QNetworkReply *reply, const CallLimits &limits, qint64 callStartMs);

    // Part of the answer arrived: the idle limit starts again.
    void noteProgress();
    // The answer is complete: what may still follow gets `limit` before the reply is closed,
    // which then counts as an end, not a failure (see endedQuietly).
    void allowRest(std::chrono::milliseconds limit);

    // Why the watch aborted the reply ("the model service did not answer for 120 s"); none
    // while it has not, and none when it closed a complete answer's rest.
    const std::optional<QString> &expired() const { return m_expired; }
    // The watch closed the rest of a complete answer.
    bool endedQuietly() const { return m_endedQuietly; }

private:
    void arm(qint64 delayMs);
    void check();

    QNetworkReply *m_reply;
    CallLimits m_limits;
    qint64 m_callStartMs;
    qint64 m_replyStartMs;
    bool m_requestSent = false;
    bool m_headArrived = false;
    qint64 m_lastProgressMs;
    std::optional<std::chrono::milliseconds> m_restLimit;
    std::optional<QString> m_expired;
    bool m_endedQuietly = false;
};

} // namespace tessary
