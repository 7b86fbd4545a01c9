#pragma once

// FirstOf: wait for whichever comes first of some signals, a time limit on the injected clock,
// or a cancellation. The shape every bounded wait takes (a reply's headers or a connection
// limit, a child's exit or the kill stage, a pause or Stop), written once.
//
//     FirstOf first;
//     first.signal(reply, &QNetworkReply::finished).timeLimit(clock, limit).cancellation(token);
//     switch (co_await first.wait()) { ... }
//
// Keep the FirstOf alive while it is awaited (a local of the waiting coroutine): destroying it
// ends every subscription, the clock's call included, so nothing is left waiting behind it.
// What a signal or the clock settles before wait() is called is kept.

#include "cancellation.h"
#include "clock.h"
#include "oneshot.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <utility>

namespace tessary {

class FirstOf
{
public:
    enum class End { Signal, TimeLimit, Cancelled };

    FirstOf()
        : m_context(std::make_unique<QObject>())
    {
    }
    FirstOf(const FirstOf &) = delete;
    FirstOf &operator=(const FirstOf &) = delete;

    // Any emission of `signal` by `sender` ends the wait.
    template <typename Sender, typename Signal> FirstOf &signal(const Sender *sender, Signal signal)
    {
        const OneShot<End> end = m_end;
        QObject::connect(sender, signal, m_context.get(), [end] { end.setValue(End::Signal); });
        return *this;
    }

    // An emission of `signal` ends the wait when `accept` holds for its arguments.
    template <typename Sender, typename Signal, typename Accept>
    FirstOf &signal(const Sender *sender, Signal signal, Accept accept)
    {
        QObject::connect(sender, signal, m_context.get(), AcceptingSlot<Accept>{m_end, std::move(accept)});
        return *this;
    }

    FirstOf &timeLimit(Clock &clock, std::chrono::milliseconds limit)
    {
        const OneShot<End> end = m_end;
        clock.callAfter(limit, m_context.get(), [end] { end.setValue(End::TimeLimit); });
        return *this;
    }

    // A token cancelled already ends the wait at once.
    FirstOf &cancellation(const CancellationToken &token)
    {
        const OneShot<End> end = m_end;
        token.onCancel(m_context.get(), [end] { end.setValue(End::Cancelled); });
        return *this;
    }

    bool isSettled() const { return m_end.isSettled(); }

    QCoro::Task<End> wait() const { return m_end.wait(); }

private:
    // Takes as many of the signal's arguments as `accept` does (Qt tries fewer until one fits).
    template <typename Accept> struct AcceptingSlot
    {
        OneShot<End> end;
        Accept accept;
        template <typename... Arguments>
        auto operator()(const Arguments &...arguments) const
            -> decltype(void(std::declval<const Accept &>()(arguments...)))
        {
            if (accept(arguments...))
                end.setValue(End::Signal);
        }
    };

    OneShot<End> m_end;
    std::unique_ptr<QObject> m_context; // owns every subscription
};

} // namespace tessary
