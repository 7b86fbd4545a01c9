#pragma once

#include "base/blockingwait.h"

#include <QAbstractEventDispatcher>
#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace tessary::test {

// Runs `task` on the event loop until it finishes and returns its value or rethrows its error.
// A task still running after `watchdog` makes the call throw instead of hanging the suite.
template<typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds watchdog = std::chrono::seconds(20))
{
    return blockUntilDone(std::move(task), watchdog);
}

// Spins the event loop until `condition` holds or `watchdog` passes; returns whether it holds.
// The condition is checked whenever the loop has handled its events and is about to sleep (what
// the condition reads changes only through events), and every 50 ms for anything that changes
// without one (a file another process writes), not on a busy one-millisecond timer.
template<typename Condition>
bool spinUntil(Condition condition, std::chrono::milliseconds watchdog = std::chrono::seconds(20))
{
    if (condition())
        return true;
    QEventLoop loop;
    const auto check = [&] {
        if (condition())
            loop.quit();
    };
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start();
    QTimer::singleShot(watchdog, &loop, [&] { loop.quit(); });
    loop.exec();
    return condition();
}

} // namespace tessary::test
