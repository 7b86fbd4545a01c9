#include "scriptworker.h"

#include "highlightscript.h"

#include <QCoreApplication>
#include <QMetaObject>

using namespace std::chrono_literals;

namespace tessary::ui {

namespace {
// MathJax is a large bundle: give its first load room on a loaded machine.
constexpr auto highlightLoadLimit = 20s;
constexpr auto mathLoadLimit = 60s;

QString mathEpilogue()
{
    return {};
}
} // namespace

class ScriptWorker::Context : public QObject
{
public:
    Hosts hosts{{QStringLiteral(":/textengines/highlight.js"), highlightscript::epilogue(), highlightLoadLimit},
                {QStringLiteral(":/textengines/mathjax.js"), mathEpilogue(), mathLoadLimit}};
};

ScriptWorker::ScriptWorker() = default;

ScriptWorker::~ScriptWorker()
{
    if (!m_thread)
        return;
    // Without an application object no event reaches the worker any more (a test's helpers may
    // outlive it): stop its loop directly and destroy the engines here once it has finished.
    if (!QCoreApplication::instance()) {
        m_thread->quit();
        m_thread->wait();
        delete m_context;
        return;
    }
    // The engines belong to the worker thread: destroy them there, after the jobs already
    // posted, then stop the thread from inside so that no posted job is dropped.
    QMetaObject::invokeMethod(
        m_context,
        [context = m_context] {
            delete context;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    m_thread->wait();
}

void ScriptWorker::post(std::function<void(Hosts &)> job)
{
    std::call_once(m_started, [this] {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("TextEngines"));
        auto *context = new Context;
        context->moveToThread(m_thread.get());
        m_context = context;
        m_thread->start(QThread::LowPriority);
    });
    auto *context = static_cast<Context *>(m_context);
    QMetaObject::invokeMethod(context, [context, job = std::move(job)] { job(context->hosts); }, Qt::QueuedConnection);
}

} // namespace tessary::ui
