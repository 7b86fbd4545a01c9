#include "replywriter.h"

#include <QObject>

#include <limits>

namespace tessary {

struct ReplyWriter::State
{
    Clock *clock;
    std::chrono::milliseconds interval;
    StoreReply store;
    ReplyAssembly reply;
    std::optional<qint64> reasoningStartMs;
    std::optional<qint64> reasoningEndMs;
    bool received = false;
    bool dirty = false; // content not yet stored
    bool closed = false; // finished or abandoned
    qint64 lastSaveMs = std::numeric_limits<qint64>::min() / 2;
    bool saveScheduled = false;
    // Context of the trailing saves; destroying it cancels a pending one.
    std::unique_ptr<QObject> timers = std::make_unique<QObject>();
};

ReplyWriter::ReplyWriter(Clock *clock, std::chrono::milliseconds interval, Store store)
    : ReplyWriter(clock, interval, StoreReply([store = std::move(store)](const ReplyAssembly &reply) { store(reply.content()); }))
{
}

ReplyWriter::ReplyWriter(Clock *clock, std::chrono::milliseconds interval, StoreReply store)
    : m_state(std::make_unique<State>())
{
    m_state->clock = clock;
    m_state->interval = interval;
    m_state->store = std::move(store);
}

ReplyWriter::~ReplyWriter() = default;

void ReplyWriter::add(const LlmResponse &record)
{
    State &state = *m_state;
    if (state.closed || !record.choices)
        return;
    const ReplyAssembly::Change change = state.reply.add(record);
    if (change.reasoning && !state.reasoningStartMs)
        state.reasoningStartMs = state.clock->nowMs();
    if ((change.content || change.toolCalls) && state.reasoningStartMs && !state.reasoningEndMs)
        state.reasoningEndMs = state.clock->nowMs();
    if (change.any()) {
        state.received = true;
        state.dirty = true;
    }
    if (!state.dirty)
        return;
    const qint64 sinceLast = state.clock->nowMs() - state.lastSaveMs;
    if (sinceLast >= state.interval.count()) {
        storeNow(state);
    } else if (!state.saveScheduled && state.timers) {
        state.saveScheduled = true;
        State *pending = &state; // the call dies with its context, which the state owns
        state.clock->callAfter(std::chrono::milliseconds(state.interval.count() - sinceLast), state.timers.get(),
                               [pending] {
                                   pending->saveScheduled = false;
                                   storeNow(*pending);
                               });
    }
}

void ReplyWriter::finish()
{
    if (m_state->closed)
        return;
    storeNow(*m_state);
    abandon();
}

void ReplyWriter::abandon()
{
    m_state->closed = true;
    m_state->timers.reset(); // nothing stays waiting for a reply that is over
}

bool ReplyWriter::received() const
{
    return m_state->received;
}

const QString &ReplyWriter::content() const
{
    return m_state->reply.content();
}

const ReplyAssembly &ReplyWriter::reply() const
{
    return m_state->reply;
}

std::optional<qint64> ReplyWriter::reasoningMs() const
{
    if (!m_state->reasoningStartMs)
        return std::nullopt;
    return m_state->reasoningEndMs.value_or(m_state->clock->nowMs()) - *m_state->reasoningStartMs;
}

void ReplyWriter::storeNow(State &state)
{
    if (state.closed || !state.dirty)
        return;
    state.dirty = false;
    state.lastSaveMs = state.clock->nowMs();
    state.store(state.reply);
}

} // namespace tessary
