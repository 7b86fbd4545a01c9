/*
 * Puts concurrent callers in line before one inner elicitor. The first goes straight through and
 * sets m_asking; later ones wait on a turn in m_turns, which next() settles when the question
 * before them ends. The flag stays set while the slot passes on, so a newcomer cannot slip in
 * ahead of the caller just woken.
 */
#include "elicitationqueue.h"

#include "base/errors.h"

#include <QObject>

#include <algorithm>

namespace tessary::mcp {

const char *ElicitationAnswer::actionName(Action action)
{
    switch (action) {
    case Action::Accept:
        return "accept";
    case Action::Decline:
        return "decline";
    case Action::Cancel:
        break;
    }
    return "cancel";
}

ElicitationQueue::ElicitationQueue(std::shared_ptr<Elicitor> inner)
    : m_inner(std::move(inner))
{
}

ElicitationQueue::~ElicitationQueue()
{
    *m_alive = false;
    for (const OneShot<Unit> &turn : m_turns)
        turn.setError(std::make_exception_ptr(CancelledError()));
}

int ElicitationQueue::waiting() const
{
    // A cancelled request's turn stays in the deque until next() reaches it, so only unsettled
    // ones count.
    return int(
        std::count_if(m_turns.begin(), m_turns.end(), [](const OneShot<Unit> &turn) { return !turn.isSettled(); }));
}

QCoro::Task<ElicitationAnswer> ElicitationQueue::elicit(ElicitationRequest request, CancellationToken token)
{
    // Copied into the coroutine, so it can still be read after the queue is destroyed.
    const std::shared_ptr<bool> alive = m_alive;
    if (token.isCancelled())
        co_return ElicitationAnswer::cancel();
    if (m_asking) {
        OneShot<Unit> turn;
        m_turns.push_back(turn);
        QObject guard;
        // A request cancelled while it waits leaves its turn settled: next() passes over it.
        token.onCancel(&guard, [turn] { turn.setError(std::make_exception_ptr(CancelledError())); });
        try {
            co_await turn.wait();
        } catch (const CancelledError &) {
            co_return ElicitationAnswer::cancel();
        }
        if (!*alive)
            co_return ElicitationAnswer::cancel();
    }
    m_asking = true;
    ElicitationAnswer answer = ElicitationAnswer::cancel();
    std::exception_ptr failure;
    try {
        // Keeps the elicitor alive while it asks, even if the queue goes meanwhile.
        const std::shared_ptr<Elicitor> inner = m_inner;
        QCoro::Task<ElicitationAnswer> asking = inner->elicit(std::move(request), token);
        answer = co_await std::move(asking);
    } catch (...) {
        // Held back until next() has run: leaving here directly would keep m_asking true with
        // nobody asking, and later requests would wait for good.
        failure = std::current_exception();
    }
    if (*alive)
        next();
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

void ElicitationQueue::completed(const QString &server, const QString &elicitationId)
{
    m_inner->completed(server, elicitationId);
}

void ElicitationQueue::next()
{
    while (!m_turns.empty()) {
        const OneShot<Unit> turn = m_turns.front();
        m_turns.pop_front();
        if (!turn.isSettled()) {
            turn.setValue(Unit{}); // stays asking: the turn's owner asks next
            return;
        }
    }
    m_asking = false;
}

} // namespace tessary::mcp
