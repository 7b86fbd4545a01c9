#include "stopsignals.h"

#include <QObject>
#include <QSocketNotifier>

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
    if (signalsSeen > 1) {
        // The user insists: no more waiting for the servers.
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
    explicit StopGuard(std::function<QCoro::Task<>()> close)
        : m_close(std::move(close))
    {
        if (signalSockets[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
            return;
        signalsSeen = 0;
        m_notifier = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char byte = 0;
            if (::read(signalSockets[0], &byte, 1) != 1)
                return;
            m_notifier->setEnabled(false);
            [](std::function<QCoro::Task<>()> close, int signal) -> QCoro::Task<> {
                try {
                    co_await close();
                } catch (...) {
                }
                endBy(signal);
            }(m_close, int(byte));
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
        for (const int signal : stopSignals)
            ::signal(signal, SIG_DFL);
    }

private:
    std::function<QCoro::Task<>()> m_close;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace

std::unique_ptr<QObject> closeThenStopOnSignals(std::function<QCoro::Task<>()> close)
{
    return std::make_unique<StopGuard>(std::move(close));
}

} // namespace tessary
