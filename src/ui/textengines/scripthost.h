#pragma once

#include <QJSEngine>
#include <QJSValue>
#include <QString>

#include <functional>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tessary::ui {

// Interrupts a QJSEngine that runs past a deadline, from a thread of its own: a script stuck in
// a loop never returns to the thread that called it.
class ScriptWatchdog
{
public:
    ScriptWatchdog() = default;
    ~ScriptWatchdog();
    ScriptWatchdog(const ScriptWatchdog &) = delete;
    ScriptWatchdog &operator=(const ScriptWatchdog &) = delete;

    void arm(QJSEngine *engine, std::chrono::steady_clock::time_point deadline);
    // Disarms and says whether the deadline passed (the engine was interrupted).
    bool disarm();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    QJSEngine *m_engine = nullptr;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_fired = false;
    bool m_stop = false;
};

// One bundled script in a QJSEngine, loaded from a resource on first use and called with a time
// limit. Lives and is used on one thread (the one that created it).
class ScriptHost
{
public:
    struct Result
    {
        QJSValue value;
        QString error; // empty on success
        bool timedOut = false;
    };

    // `epilogue` is evaluated after the script, to define the functions we call.
    ScriptHost(QString resourcePath, QString epilogue, std::chrono::milliseconds loadLimit);
    ~ScriptHost();

    bool isLoaded() const { return m_engine != nullptr; }
    // Loads the script if needed; an empty string when it is ready, else why not.
    QString load();
    // Calls the global function `function`, loading the script first. After a timeout or a
    // failed load the engine is dropped, so the next call starts from a fresh one.
    Result call(const QString &function, const QJSValueList &arguments, std::chrono::milliseconds limit);
    // Evaluates `program` in the loaded engine (for small glue such as reading a table).
    Result evaluate(const QString &program, std::chrono::milliseconds limit);
    QJSEngine *engine() const { return m_engine.get(); }

private:
    Result guarded(std::chrono::milliseconds limit, const std::function<QJSValue()> &work);

    QString m_resourcePath;
    QString m_epilogue;
    std::chrono::milliseconds m_loadLimit;
    std::unique_ptr<QJSEngine> m_engine;
    ScriptWatchdog m_watchdog;
};

} // namespace tessary::ui
