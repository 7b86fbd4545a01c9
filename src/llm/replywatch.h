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

// Aborts a reply whose connection is not made within the connect limit, or that then sends
// nothing for the idle limit, and says which limit passed. Runs on the limits' clock; one timed
// call is pending at a time, however many bytes arrive.
class ReplyWatch : public QObject
{
    Q_OBJECT
public:
    ReplyWatch(QNetworkReply *reply, const CallLimits &limits);

    // Why the watch aborted the reply ("the model service did not answer for 120 s"); none
    // while it has not.
    const std::optional<QString> &expired() const { return m_expired; }

private:
    void noteActivity();
    void arm(qint64 delayMs);
    void check();

    QNetworkReply *m_reply;
    CallLimits m_limits;
    bool m_connected = false;
    qint64 m_lastActivityMs;
    std::optional<QString> m_expired;
};

} // namespace tessary
