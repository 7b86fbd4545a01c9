/*
 * Runs one bundled script in a QJSEngine and puts a deadline on each run. Loading, calling and
 * evaluating all go through guarded, which arms the watchdog, does the work, disarms, and then
 * sorts the outcome into a value or an error text. The watchdog's thread shares the engine
 * pointer, deadline and flags with the script's thread under one mutex. A timeout or a failed load
 * drops the engine; call and evaluate start with load, so their next use builds a fresh one.
 */
#include "scripthost.h"

#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcScripts, "tessary.ui.scripts")

namespace tessary::ui {

namespace {
QLoggingCategory::CategoryFilter previousFilter = nullptr;

// The earlier filter runs first so that this rule has the last word. previousFilter is still null
// while installFilter applies the new filter to the categories that exist already, hence the
// check.
void quietScriptCompiler(QLoggingCategory *category)
{
    if (previousFilter)
        previousFilter(category);
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0)
        category->setEnabled(QtWarningMsg, false);
}

// The engine's compiler warns about every closure that names a `let` declared further down,
// legal code that bundled libraries are full of: hundreds of lines per load. QML files are
// compiled at build time, so this category says nothing else at run time.
void silenceScriptCompilerWarnings()
{
    static std::once_flag once;
    // A second install would return this same filter as the previous one, and it would then call
    // itself without end.
    std::call_once(once, [] { previousFilter = QLoggingCategory::installFilter(quietScriptCompiler); });
}
} // namespace

ScriptWatchdog::~ScriptWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ScriptWatchdog::arm(QJSEngine *engine, std::chrono::steady_clock::time_point deadline)
{
    {
        std::lock_guard lock(m_mutex);
        m_engine = engine;
        m_deadline = deadline;
        m_fired = false;
        // Started by the first arm and reused by later ones. The new thread waits in run for this
        // mutex, so it sees the engine and deadline set above.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_all();
}

// Firing happens under the same mutex, so once this returns the watchdog no longer touches the
// engine and guarded can destroy it.
bool ScriptWatchdog::disarm()
{
    std::lock_guard lock(m_mutex);
    m_engine = nullptr;
    return m_fired;
}

void ScriptWatchdog::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (!m_engine) {
            m_wake.wait(lock);
            continue;
        }
        // Engine and clock are tested again after a timeout, because disarm or a new arm may take
        // the mutex before the wait gets it back.
        if (m_wake.wait_until(lock, m_deadline) == std::cv_status::timeout && m_engine
            && std::chrono::steady_clock::now() >= m_deadline) {
            // setInterrupted is safe to call from another thread; the engine stops at its next
            // check and the call on the script's thread returns an error.
            m_engine->setInterrupted(true);
            m_fired = true;
            // Sends the thread back to the idle wait, so each arm interrupts at most once.
            m_engine = nullptr;
        }
    }
}

ScriptHost::ScriptHost(QString resourcePath, QString epilogue, std::chrono::milliseconds loadLimit)
    : m_resourcePath(std::move(resourcePath))
    , m_epilogue(std::move(epilogue))
    , m_loadLimit(loadLimit)
{
}

// m_watchdog is declared after m_engine and so destroyed first: its thread has ended before the
// engine goes.
ScriptHost::~ScriptHost() = default;

// Script, epilogue and trampoline are evaluated as one program under one limit. The newline after
// the script keeps a closing line comment from swallowing the epilogue.
QString ScriptHost::load()
{
    if (m_engine)
        return {};
    silenceScriptCompilerWarnings();
    QFile file(m_resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1").arg(m_resourcePath);
    // Calls go through a trampoline: a function may throw any value, and QJSValue::call does not
    // tell a thrown value from a returned one.
    const QString source = QString::fromUtf8(file.readAll()) + QLatin1Char('\n') + m_epilogue
        + QStringLiteral("\nfunction tessaryCall(f, args) {"
                         " try { return { value: f.apply(null, args) }; }"
                         " catch (e) { return { error: String(e && e.message !== undefined ? e.message : e) }; } }");
    m_engine = std::make_unique<QJSEngine>();
    const Result loaded = guarded(m_loadLimit, [&] { return m_engine->evaluate(source, m_resourcePath); });
    if (!loaded.error.isEmpty()) {
        qCWarning(lcScripts) << "loading" << m_resourcePath << "failed:" << loaded.error;
        m_engine.reset();
        return loaded.error;
    }
    return {};
}

ScriptHost::Result ScriptHost::call(const QString &function, const QJSValueList &arguments,
                                    std::chrono::milliseconds limit)
{
    if (const QString error = load(); !error.isEmpty())
        return {{}, error, false};
    QJSValue callee = m_engine->globalObject().property(function);
    if (!callee.isCallable())
        return {{}, QStringLiteral("%1 is not a function").arg(function), false};
    QJSValue argumentArray = m_engine->newArray(arguments.size());
    for (qsizetype i = 0; i < arguments.size(); ++i)
        argumentArray.setProperty(quint32(i), arguments[i]);
    QJSValue trampoline = m_engine->globalObject().property(QStringLiteral("tessaryCall"));
    Result result = guarded(limit, [&] { return trampoline.call({callee, argumentArray}); });
    // Unwraps the trampoline's object: a function returning 3 gives { value: 3 }, one that throws
    // "bad" gives { error: "bad" }. A function that returns nothing still succeeds, as only the
    // presence of error counts.
    if (result.error.isEmpty()) {
        const QJSValue outcome = result.value;
        result.value = outcome.property(QStringLiteral("value"));
        if (!outcome.isObject()) {
            result.error = QStringLiteral("the script gave no result");
        } else if (outcome.hasOwnProperty(QStringLiteral("error"))) {
            result.error = outcome.property(QStringLiteral("error")).toString();
            // An empty error means success, so a throw such as new Error("") needs a text of its
            // own.
            if (result.error.isEmpty())
                result.error = QStringLiteral("the script failed");
        }
    }
    return result;
}

// Runs without the trampoline, so a program that ends in an Error object is reported as failed,
// while call hands a returned Error on as its value.
ScriptHost::Result ScriptHost::evaluate(const QString &program, std::chrono::milliseconds limit)
{
    if (const QString error = load(); !error.isEmpty())
        return {{}, error, false};
    return guarded(limit, [&] { return m_engine->evaluate(program); });
}

ScriptHost::Result ScriptHost::guarded(std::chrono::milliseconds limit, const std::function<QJSValue()> &work)
{
    m_watchdog.arm(m_engine.get(), std::chrono::steady_clock::now() + limit);
    QJSValue value = work();
    const bool timedOut = m_watchdog.disarm();
    Result result{value, {}, timedOut};
    // Tested before isError, since an interrupted run returns an error object too. The engine also
    // stays interrupted, so it could not run the next script.
    if (timedOut) {
        result.error = QStringLiteral("the script ran longer than %1 ms").arg(limit.count());
        // An interrupted script may have left its own state half-changed: start afresh.
        m_engine.reset();
    } else if (value.isError()) {
        result.error = value.property(QStringLiteral("message")).toString();
        if (result.error.isEmpty())
            result.error = value.toString();
    } else if (m_engine->hasError()) {
        // catchError also clears the pending error, so the next run does not report it again.
        const QJSValue error = m_engine->catchError();
        result.error = error.property(QStringLiteral("message")).toString();
    }
    return result;
}

} // namespace tessary::ui
