#include "replywatch.h"

namespace tessary {

namespace {

QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0);
}

} // namespace

ReplyWatch::ReplyWatch(QNetworkReply *reply, const CallLimits &limits)
    : m_reply(reply)
    , m_limits(limits)
    , m_lastActivityMs(limits.clock->nowMs())
{
    // The request written means the connection stands; from then on only the reply's bytes
    // count as activity.
    connect(reply, &QNetworkReply::requestSent, this, [this] {
        m_connected = true;
        noteActivity();
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatch::noteActivity);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyWatch::noteActivity);
    arm(m_limits.connectTimeout.count());
}

void ReplyWatch::noteActivity()
{
    m_lastActivityMs = m_limits.clock->nowMs();
}

void ReplyWatch::arm(qint64 delayMs)
{
    m_limits.clock->callAfter(std::chrono::milliseconds(std::max<qint64>(delayMs, 1)), this, [this] { check(); });
}

void ReplyWatch::check()
{
    if (m_reply->isFinished())
        return;
    const auto limit = m_connected ? m_limits.idleTimeout : m_limits.connectTimeout;
    const qint64 due = m_lastActivityMs + limit.count();
    const qint64 now = m_limits.clock->nowMs();
    if (now < due) {
        arm(due - now);
        return;
    }
    m_expired = m_connected
        ? QStringLiteral("the model service did not answer for %1 s").arg(seconds(limit))
        : QStringLiteral("could not connect to the model service within %1 s").arg(seconds(limit));
    m_reply->abort();
}

} // namespace tessary
