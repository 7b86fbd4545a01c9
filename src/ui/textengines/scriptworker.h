#pragma once

#include "scripthost.h"

#include <QThread>

#include <functional>
#include <memory>

namespace tessary::ui {

// The one worker thread both script engines run on. Each engine is created on that thread the
// first time a job asks for it, and destroyed there when the worker stops. Jobs run in the
// order they were posted. Shared (shared_ptr) by the highlighter, the formula renderer and the
// image provider, so whichever goes last stops the thread.
class ScriptWorker
{
public:
    struct Hosts
    {
        ScriptHost highlight;
        ScriptHost math;
    };

    ScriptWorker();
    ~ScriptWorker();
    ScriptWorker(const ScriptWorker &) = delete;
    ScriptWorker &operator=(const ScriptWorker &) = delete;

    // Runs `job` on the worker thread, starting the thread if needed. Safe from any thread.
    void post(std::function<void(Hosts &)> job);

private:
    class Context;
    std::unique_ptr<QThread> m_thread;
    QObject *m_context = nullptr; // lives on m_thread
    std::once_flag m_started;
};

} // namespace tessary::ui
