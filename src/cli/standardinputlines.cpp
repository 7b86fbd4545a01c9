/*
 * Turns standard input into lines that a coroutine can await without blocking the event loop. The
 * notifier calls readSome, which cuts the bytes into queued lines and wakes the waiter; next hands
 * out queued lines first and waits only when there are none and the input has not ended.
 */
#include "standardinputlines.h"

#include <unistd.h>

namespace tessary::cli {

namespace {
constexpr qsizetype maxLineBytes = 64 * 1024;
} // namespace

StandardInputLines::StandardInputLines()
    : m_notifier(STDIN_FILENO, QSocketNotifier::Read)
{
    QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [this] { readSome(); });
}

// An empty result means the end of input or a cancellation. There is one waiter slot, so a second
// call must not start while another waits.
QCoro::Task<std::optional<QString>> StandardInputLines::next(CancellationToken token)
{
    if (!m_lines.empty() || m_ended)
        co_return take();
    OneShot<Unit> arrived;
    m_waiter = arrived;
    QObject guard;
    token.onCancel(&guard, [arrived] { arrived.setError(std::make_exception_ptr(CancelledError())); });
    try {
        co_await arrived.wait();
    } catch (const CancelledError &) {
        co_return std::nullopt;
    }
    co_return take();
}

std::optional<QString> StandardInputLines::take()
{
    if (m_lines.empty())
        return std::nullopt;
    QString line = m_lines.front();
    m_lines.pop_front();
    return line;
}

void StandardInputLines::readSome()
{
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
        m_ended = true;
        // At the end of input the descriptor stays readable, so the notifier would otherwise fire
        // without pause.
        m_notifier.setEnabled(false);
        if (!m_partial.isEmpty())
            m_lines.push_back(QString::fromUtf8(std::exchange(m_partial, {})));
    } else {
        m_partial.append(buffer, got);
        // One read may hold several lines or only part of one: "ab\ncd" queues "ab" and keeps "cd"
        // for the next read.
        for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n')) {
            QByteArray line = m_partial.left(std::min(end, maxLineBytes));
            m_partial.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            m_lines.push_back(QString::fromUtf8(line));
        }
        if (m_partial.size() > maxLineBytes)
            m_partial.truncate(maxLineBytes); // the rest of an overlong line is dropped
    }
    // The slot is emptied before the waiter wakes, so each one is completed once and a new wait
    // begun on waking is kept.
    if (!m_lines.empty() || m_ended)
        std::exchange(m_waiter, OneShot<Unit>()).setValue(Unit{});
}

} // namespace tessary::cli
