/*
 * Holds a reply to its limits with a timed check that renews itself, not a timer restarted on
 * every arrival. Signals and noteProgress() only record what happened; check() works out the due
 * moment from that, waits again if it is still ahead, and otherwise aborts the reply.
 */
#include "replywatch.h"

namespace tessary {

namespace {

QString duration(std::chrono::milliseconds limit)
{
    // Whole minutes are used from ten minutes up: 600000 gives "10 min", but 120000 gives "120 s"
    // and 630000 "630 s".
    const qint64 ms = limit.count();
    if (ms >= 600'000 && ms % 60'000 == 0)
        return QStringLiteral("%1 min").arg(ms / 60'000);
    return QStringLiteral("%1 s").arg(QString::number(double(ms) / 1000.0));
}

} // namespace

ReplyWatch::ReplyWatch(QNetworkReply *reply, const CallLimits &limits, qint64 callStartMs)
    : m_reply(reply)
    , m_limits(limits)
    , m_callStartMs(callStartMs)
    , m_replyStartMs(limits.clock->nowMs())
    , m_lastProgressMs(m_replyStartMs)
{
    connect(reply, &QNetworkReply::requestSent, this, [this] { m_requestSent = true; });
    // Interim answers (100 Continue) are not the head; a final status is.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (!m_headArrived && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 200) {
            m_headArrived = true;
            noteProgress();
        }
    });
    arm(std::min(m_limits.connectTimeout, m_limits.totalTimeout).count());
}

void ReplyWatch::noteProgress()
{
    m_lastProgressMs = m_limits.clock->nowMs();
}

void ReplyWatch::allowRest(std::chrono::milliseconds limit)
{
    m_restLimit = limit;
    noteProgress();
    // The check already pending may be set for a later moment than this limit allows.
    arm(limit.count());
}

void ReplyWatch::arm(qint64 delayMs)
{
    m_limits.clock->callAfter(std::chrono::milliseconds(std::max<qint64>(delayMs, 1)), this, [this] { check(); });
}

void ReplyWatch::check()
{
    if (m_reply->isFinished() || m_expired || m_endedQuietly)
        return;
    const qint64 now = m_limits.clock->nowMs();
    const qint64 totalDue = m_callStartMs + m_limits.totalTimeout.count();
    const auto limit = !m_headArrived ? m_limits.connectTimeout : m_restLimit.value_or(m_limits.idleTimeout);
    // The earlier limit wins: with a total of 600 s, an idle limit of 120 s and the last progress
    // at 550 s, the reply is due at 600 s, not 670 s.
    const qint64 due = std::min(totalDue, (m_headArrived ? m_lastProgressMs : m_replyStartMs) + limit.count());
    if (now < due) {
        arm(due - now);
        return;
    }
    // The total limit is tested first, so it counts as a failure even while the rest is being
    // allowed.
    if (now >= totalDue) {
        m_expired = QStringLiteral("the model service's answer took longer than %1").arg(duration(m_limits.totalTimeout));
    } else if (m_restLimit) {
        m_endedQuietly = true; // the answer was complete; its connection just stayed open
    } else if (!m_requestSent) {
        m_expired = QStringLiteral("could not connect to the model service within %1").arg(duration(limit));
    } else if (!m_headArrived) {
        m_expired = QStringLiteral("the model service did not start its answer within %1").arg(duration(limit));
    } else {
        m_expired = QStringLiteral("the model service did not answer for %1").arg(duration(limit));
    }
    // The outcome is recorded before this call because abort() emits finished(), and its handlers
    // may ask for the reason.
    m_reply->abort();
}

} // namespace tessary
