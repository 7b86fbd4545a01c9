#pragma once

#include "cancellation.h"
#include "datetime.h"
#include "errors.h"
#include "statestore.h"

#include <QCoroTask>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <optional>
#include <typeindex>
#include <unordered_map>

namespace tessary {

Q_DECLARE_LOGGING_CATEGORY(lcState)

// The non-template part of every controller: the signal QML binds to and the error hook.
class StateControllerBase : public QObject
{
    Q_OBJECT
public:
    using ErrorHook = std::function<void(std::exception_ptr)>;

    // Errors of handlers and persistence steps go here; they never stop the application.
    void setErrorHook(ErrorHook hook) { m_errorHook = std::move(hook); }

Q_SIGNALS:
    void stateChanged();

protected:
    using QObject::QObject;
    void reportError(std::exception_ptr error);
    // Runs a handler's task without awaiting it, sending its failure to the error hook.
    // Cancellation is an ordinary way for a handler to end and is not reported.
    QCoro::Task<> runGuarded(QCoro::Task<> task);

private:
    ErrorHook m_errorHook;
};

// A controller owning one immutable state value. Events go to the handler registered for their
// type; handlers are coroutines that emit new states through their Emitter.
template<typename State>
class StateController : public StateControllerBase
{
public:
    enum class Handling {
        Concurrent, // every event of the kind runs alongside the others
        Restartable, // a new event of the kind supersedes the running one
    };

    // Handed to a handler: emits states for it, and knows when the handler was superseded.
    class Emitter
    {
    public:
        // Emits `next` unless the handler was superseded or the state would not change.
        void operator()(State next) const
        {
            if (m_controller && !m_token.isCancelled())
                m_controller->apply(std::move(next));
        }
        // Changes the current state where it is, for a handler that changes a small part of a
        // large state: copying the state would copy (and then free) every element of a list
        // that holds one changed element. `change` is not called for a superseded handler, and
        // then this returns false. Copies of the state taken earlier keep their values (the
        // lists are shared until written).
        template <typename Change> bool inPlace(Change &&change) const
        {
            if (!m_controller || m_token.isCancelled())
                return false;
            m_controller->applyInPlace(std::forward<Change>(change));
            return true;
        }
        // The controller's current state (the handler's view may be stale after a wait).
        State state() const { return m_controller ? m_controller->state() : State{}; }
        bool isActive() const { return m_controller && !m_token.isCancelled(); }
        const CancellationToken &token() const { return m_token; }

    private:
        friend class StateController;
        Emitter(StateController *controller, CancellationToken token)
            : m_controller(controller)
            , m_token(std::move(token))
        {
        }
        QPointer<StateController> m_controller;
        CancellationToken m_token;
    };

    const State &state() const { return m_state; }

    // Delivers `event` to its handler. An event without a handler is a programming error.
    template<typename Event>
    void send(Event event)
    {
        auto it = m_handlers.find(std::type_index(typeid(Event)));
        Q_ASSERT_X(it != m_handlers.end(), "StateController::send", "no handler for this event");
        if (it == m_handlers.end())
            return;
        it->second(&event);
    }

protected:
    explicit StateController(State initial, QObject *parent = nullptr)
        : StateControllerBase(parent)
        , m_state(std::move(initial))
    {
    }

    // Restartable kinds that supersede one another: an event of any kind in the group cancels
    // whichever of them runs (a turn and the Stop that ends it).
    using RestartGroup = std::shared_ptr<std::optional<CancellationToken>>;
    static RestartGroup newRestartGroup() { return std::make_shared<std::optional<CancellationToken>>(); }

    template<typename Event>
    void on(std::function<QCoro::Task<>(Event, Emitter)> handler, Handling handling = Handling::Concurrent,
            RestartGroup group = {})
    {
        if (handling == Handling::Restartable && !group)
            group = newRestartGroup();
        m_handlers[std::type_index(typeid(Event))] = [this, handler = std::move(handler), handling,
                                                      running = std::move(group)](const void *event) {
            CancellationToken token;
            if (handling == Handling::Restartable) {
                if (*running)
                    (*running)->cancel();
                *running = token;
            }
            runGuarded(handler(*static_cast<const Event *>(event), Emitter(this, token)));
        };
    }

    // Sets the state restored from storage by a controller that persists itself, before any
    // event: nothing is announced or written.
    void restoreState(State restored) { m_state = std::move(restored); }

    // Persistence: restores the state from `store` under `key` now and writes every later state.
    // An entry that cannot be converted is kept: it is copied aside under
    // "<key>.unreadable.<UTC time>" before the first write replaces it.
    void persistIn(StateStore *store, QString key, std::function<Json(const State &)> toJson,
                   std::function<State(const Json &)> fromJson)
    {
        m_store = store;
        m_key = std::move(key);
        m_toJson = std::move(toJson);
        if (!m_store)
            return;
        if (const auto entry = m_store->read(m_key)) {
            try {
                // An entry that is not an object cannot hold a state either: it is kept like
                // one that fails to convert, rather than written over.
                if (!entry->is_object())
                    throw GeneralError(QStringLiteral("the stored entry %1 is not an object").arg(m_key));
                m_state = fromJson(*entry);
            } catch (...) {
                m_unreadableEntry = *entry;
                reportError(std::current_exception());
                return; // an unreadable entry is not written over at creation
            }
        }
        writeState(m_state);
    }

private:
    void apply(State next)
    {
        if (next == m_state)
            return;
        m_state = std::move(next);
        Q_EMIT this->stateChanged();
        if (m_store)
            writeState(m_state);
    }

    template <typename Change> void applyInPlace(Change &&change)
    {
        change(m_state);
        Q_EMIT this->stateChanged();
        if (m_store)
            writeState(m_state);
    }

    void writeState(const State &state)
    {
        Json json;
        try {
            json = m_toJson(state);
        } catch (...) {
            reportError(std::current_exception());
            throw;
        }
        if (!json.is_object())
            return;
        if (m_unreadableEntry) {
            const QString asideKey = m_key + QStringLiteral(".unreadable.") + DateTime::nowUtc().toIsoString();
            runGuarded(m_store->write(asideKey, *std::exchange(m_unreadableEntry, std::nullopt)));
        }
        runGuarded(m_store->write(m_key, std::move(json)));
    }

    State m_state;
    std::unordered_map<std::type_index, std::function<void(const void *)>> m_handlers;
    StateStore *m_store = nullptr;
    QString m_key;
    std::function<Json(const State &)> m_toJson;
    std::optional<Json> m_unreadableEntry;
};

} // namespace tessary
