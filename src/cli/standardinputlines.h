#pragma once

// StandardInputLines: the lines of standard input (a terminal or a pipe), read as they come
// without blocking the event loop. A line is at most 64 KiB; more of it is dropped.

#include "base/cancellation.h"
#include "base/oneshot.h"

#include <QObject>
#include <QSocketNotifier>

#include <deque>
#include <optional>

namespace tessary::cli {

class StandardInputLines : public QObject
{
public:
    StandardInputLines();

    // The next line; none at the end of input or when `token` is cancelled first.
    QCoro::Task<std::optional<QString>> next(CancellationToken token);

private:
    std::optional<QString> take();
    void readSome();

    QSocketNotifier m_notifier;
    QByteArray m_partial;
    std::deque<QString> m_lines;
    bool m_ended = false;
    OneShot<Unit> m_waiter;
};

} // namespace tessary::cli
