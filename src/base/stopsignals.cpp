#include "stopsignals.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace tessary {

namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
int signalSockets[2] = {-1, -1};
volatile sig_atomic_t signalsSeen = 0;

void onStopSignal(int signal)
{
    signalsSeen = signalsSeen + 1;
    if (signalsSeen > 2) {
        // Asked a third time: no more waiting at all.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[1], &byte, 1);
}

void endBy(int signal)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    ::_exit(128 + signal); // when the signal is blocked
}

class StopGuard : public QObject
{
public:
    StopGuard(std::function<QCoro::Task<>()> close, CancellationToken insist, std::chrono::milliseconds grace)
        : m_close(std::move(close))
        , m_insist(std::move(insist))
        , m_grace(grace)
    {
        if (signalSockets[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
            return;
        signalsSeen = 0;
        m_notifier = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char byte = 0;
            if (::read(signalSockets[0], &byte, 1) != 1)
                return;
            if (m_signal != 0) {
                // The user insists: the servers are killed now, and the program ends as soon as
                // that is done, at the latest after the grace a kill stage gets.
                m_notifier->setEnabled(false);
                m_insist.cancel();
                QTimer::singleShot(m_grace, this, [signal = m_signal] { endBy(signal); });
                return;
            }
            m_signal = int(byte);
            [](std::function<QCoro::Task<>()> close, int signal) -> QCoro::Task<> {
                try {
                    co_await close();
                } catch (...) {
                }
                endBy(signal);
            }(m_close, m_signal);
        });
        struct sigaction action = {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : stopSignals)
            ::sigaction(signal, &action, nullptr);
    }

    ~StopGuard() override
    {
        // The program's work ended while it was stopping (its servers already closed by the
        // work itself): it still ends by the signal, as whoever sent it expects.
        if (m_signal != 0)
            endBy(m_signal);
        for (const int signal : stopSignals)
            ::signal(signal, SIG_DFL);
    }

private:
    std::function<QCoro::Task<>()> m_close;
    CancellationToken m_insist;
    std::chrono::milliseconds m_grace;
    QSocketNotifier *m_notifier = nullptr;
    int m_signal = 0; // the first signal, which the program ends by
};

} // namespace

std::unique_ptr<QObject> closeThenStopOnSignals(std::function<QCoro::Task<>()> close, CancellationToken insist,
                                                std::chrono::milliseconds grace)
{
    return std::make_unique<StopGuard>(std::move(close), std::move(insist), grace);
}

} // namespace tessary
