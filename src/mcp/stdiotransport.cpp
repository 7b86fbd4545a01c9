#include "stdiotransport.h"

#include "mcp/descendants.h"
#include "mcp/shelllaunch.h"

#include "base/errors.h"
#include "base/firstof.h"

#include <QCoroProcess>
#include <QLoggingCategory>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace tessary::mcp {

Q_LOGGING_CATEGORY(lcStdio, "tessary.mcp.stdio")

namespace {
// How many of the kept standard-error lines an exit error quotes; the whole tail is available
// through standardErrorTail().
constexpr int quotedErrorLines = 10;
// How long a broken pipe waits for the server's exit before it is reported as such.
constexpr std::chrono::milliseconds writeFailureGrace{1000};
} // namespace

StdioTransport::StdioTransport(McpServerConfig config, McpClientSettings settings, QObject *parent)
    : McpClient(std::move(config), settings, parent)
{
}

StdioTransport::~StdioTransport()
{
    // Never leave the server (or what it spawned) running behind a dropped transport.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        QObject::disconnect(m_process, nullptr, this, nullptr);
        signalGroup(SIGKILL);
        m_process->waitForFinished(2000);
    }
    if (!m_marker.isEmpty())
        killEscapedDescendantsNow();
    m_disconnecting = true;
    failFlushWaiters();
    failPendingRequests(std::make_exception_ptr(BadStateError(QStringLiteral("The MCP client was closed"))));
}

qint64 StdioTransport::processId() const
{
    return m_process && m_process->state() != QProcess::NotRunning ? m_process->processId() : 0;
}

QStringList StdioTransport::standardErrorTail() const
{
    QStringList lines;
    for (const QByteArray &line : m_errorTail.split('\n')) {
        const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
        if (!trimmed.isEmpty())
            lines.append(QString::fromUtf8(trimmed));
    }
    if (lines.size() > keptErrorLines)
        lines = lines.mid(lines.size() - keptErrorLines);
    return lines;
}

std::exception_ptr StdioTransport::timeoutError(const QString &id) const
{
    return std::make_exception_ptr(TimeoutError(QStringLiteral("Request timed out: ") + id));
}

std::exception_ptr StdioTransport::exitError() const
{
    if (m_endedBy)
        return m_endedBy;
    if (m_disconnecting)
        return std::make_exception_ptr(BadStateError(QStringLiteral("The MCP server was disconnected")));
    QString message = m_exitCode ? QStringLiteral("MCP server exited with code %1").arg(*m_exitCode)
                                 : QStringLiteral("MCP server was killed by a signal");
    const QStringList tail = standardErrorTail();
    if (!tail.isEmpty())
        message += QStringLiteral(": ") + tail.mid(std::max<qsizetype>(0, tail.size() - quotedErrorLines)).join(QLatin1Char('\n'));
    return std::make_exception_ptr(GeneralError(message));
}

void StdioTransport::signalGroup(int signal)
{
#ifdef Q_OS_UNIX
    // The child leads its own process group, so wrappers such as npx take their children along.
    // Only while the leader has not been reaped: until then its number cannot be given to
    // another process, afterwards the group number may belong to another program.
    if (m_pid > 0 && m_process && m_process->state() != QProcess::NotRunning)
        ::kill(-pid_t(m_pid), signal);
#else
    Q_UNUSED(signal);
    if (m_process)
        m_process->kill();
#endif
}

QCoro::Task<> StdioTransport::connect()
{
    publishStatus(ProcessState::starting());
    try {
        if (!config().command)
            throw BadStateError(QStringLiteral("Server command is not available!"));
        if (m_process)
            throw BadStateError(QStringLiteral("The MCP server was already started"));

        QPointer<StdioTransport> self(this);
        QProcessEnvironment environment = co_await baseEnvironment();
        if (!self)
            co_return;
        for (const auto &[name, value] : config().env)
            environment.insert(name, value);
        // What the server starts inherits the marker; what escapes its group is re-parented to us.
        m_marker = descendants::newMarker();
        environment.insert(QString::fromLatin1(descendants::markerVariable),
                           QString::fromLatin1(m_marker.mid(qstrlen(descendants::markerVariable) + 1)));
        descendants::becomeSubreaper();

        auto *process = new QProcess(this);
        m_process = process;
        process->setProcessEnvironment(environment);
#ifdef Q_OS_WIN
        process->setProgram(QStringLiteral("cmd.exe"));
        process->setNativeArguments(windowsCommandLine(*config().command, config().args).mid(qsizetype(qstrlen("cmd.exe "))));
#else
        const ShellLaunch launch = posixShellLaunch(*config().command, config().args);
        process->setProgram(launch.program);
        process->setArguments(launch.arguments);
        const pid_t parent = ::getpid();
        process->setChildProcessModifier([parent] {
            ::setpgid(0, 0);
#ifdef Q_OS_LINUX
            // Should we die without ending the server (SIGKILL, a crash), the server goes too.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127); // we died before the signal was armed
#else
            Q_UNUSED(parent)
#endif
        });
#endif
        QObject::connect(process, &QProcess::readyReadStandardOutput, this, &StdioTransport::readStandardOutput);
        QObject::connect(process, &QProcess::readyReadStandardError, this, &StdioTransport::readStandardError);
        QObject::connect(process, &QProcess::finished, this, &StdioTransport::onFinished);
        QObject::connect(process, &QProcess::bytesWritten, this, &StdioTransport::onBytesWritten);
        QObject::connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
            if (error != QProcess::WriteError || m_process != process)
                return;
            // A broken pipe mostly means the server is exiting. Its exit code and last words say
            // more than the pipe's error, so its end gets a moment to arrive and fail the writers.
            const auto failure = std::make_exception_ptr(GeneralError(QStringLiteral("Could not write to the MCP server: ") + process->errorString()));
            QTimer::singleShot(writeFailureGrace, this, [this, process, failure] {
                if (m_process != process)
                    return;
                for (const auto &[target, waiter] : std::exchange(m_flushWaiters, {}))
                    waiter.setError(failure);
            });
        });

        process->start();
        const bool started = co_await qCoro(process).waitForStarted(std::chrono::seconds(30));
        if (!self)
            co_return;
        if (!started)
            throw GeneralError(QStringLiteral("Could not start the MCP server: ") + process->errorString());
        m_pid = process->processId();
        publishStatus(ProcessState::running());
    } catch (...) {
        publishStatus(ProcessState::failed(std::current_exception()));
        throw;
    }
}

void StdioTransport::readStandardOutput()
{
    if (!m_process)
        return;
    QPointer<StdioTransport> self(this);
    const bool readable = m_stdout.feed(m_process->readAllStandardOutput(), [this, self](const QByteArray &line) {
        if (self)
            handleLine(line);
    });
    if (self && !readable && !m_endedBy)
        endOverlongLine();
}

void StdioTransport::endOverlongLine()
{
    m_endedBy = std::make_exception_ptr(
        GeneralError(QStringLiteral("The MCP server sent a message longer than %1 MiB; the connection was ended")
                         .arg(maxLineBytes / (1024 * 1024))));
    qCWarning(lcStdio).noquote() << serverLabel() << "sent a line longer than" << maxLineBytes << "bytes; ending it";
    publishStatus(ProcessState::failed(m_endedBy));
    failFlushWaiters();
    failPendingRequests(m_endedBy);
    // The server goes the way a disconnect ends it; it cannot be read on.
    [](QPointer<StdioTransport> self) -> QCoro::Task<> {
        if (self)
            co_await self->disconnect();
    }(this);
}

void StdioTransport::readStandardError()
{
    if (!m_process)
        return;
    // Only the tail is kept, however much and in whatever lines the server writes.
    const QByteArray bytes = m_process->readAllStandardError();
    logStandardError(bytes);
    if (bytes.size() >= keptErrorBytes) {
        m_errorTail = bytes.right(keptErrorBytes);
    } else {
        m_errorTail.append(bytes);
        if (m_errorTail.size() > keptErrorBytes)
            m_errorTail.remove(0, m_errorTail.size() - keptErrorBytes);
    }
}

void StdioTransport::logStandardError(const QByteArray &bytes)
{
    // Whole lines go to the server's log; a line longer than the log keeps is cut there.
    qsizetype start = 0;
    for (qsizetype end = bytes.indexOf('\n'); end >= 0; start = end + 1, end = bytes.indexOf('\n', start)) {
        m_errorLine.append(bytes.mid(start, std::min(end - start, keptErrorLineBytes)));
        QByteArray line = std::exchange(m_errorLine, {});
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        ServerLogEntry entry;
        entry.timeMs = settings().clock->nowMs();
        entry.standardError = true;
        entry.text = QString::fromUtf8(line.left(keptErrorLineBytes));
        appendServerLog(std::move(entry));
    }
    if (m_errorLine.size() < keptErrorLineBytes)
        m_errorLine.append(bytes.mid(start, keptErrorLineBytes - m_errorLine.size()));
}

void StdioTransport::onFinished(int exitCode, QProcess::ExitStatus status)
{
    readStandardOutput();
    readStandardError();
    m_stdout.finish([this](const QByteArray &line) { handleLine(line); });
    if (status == QProcess::NormalExit)
        m_exitCode = exitCode;
    publishStatus(ProcessState::exited(status == QProcess::NormalExit ? exitCode : -1));
    failFlushWaiters();
    // Nobody can answer any more: waiting requests fail now instead of at their limit.
    failPendingRequests(exitError());
}

QCoro::Task<> StdioTransport::sendMessage(JsonRpcMessage message, CancellationToken token)
{
    QByteArray line = message.toWireBytes();
    line.append('\n');
    QPointer<StdioTransport> self(this);
    OneShot<Unit> flushed;
    {
        // The lock is held only while the whole line is handed to the pipe's buffer, so lines
        // never interleave and concurrent senders share one flush.
        AsyncMutex::Guard guard = co_await m_writeLock.lock();
        if (!self)
            throw BadStateError(QStringLiteral("The MCP client was closed"));
        token.throwIfCancelled(); // a message stopped while it waited for its turn is never written
        if (m_endedBy)
            std::rethrow_exception(m_endedBy);
        QProcess *process = m_process;
        if (!process || process->state() != QProcess::Running) {
            if (m_exitCode || (process && process->state() == QProcess::NotRunning))
                std::rethrow_exception(exitError());
            throw BadStateError(QStringLiteral("The MCP server is not running"));
        }
        if (process->write(line) != line.size())
            throw GeneralError(QStringLiteral("Could not write to the MCP server: ") + process->errorString());
        m_queuedBytes += line.size();
        m_flushWaiters.emplace(m_queuedBytes, flushed);
    }
    // Completes once the line has reached the pipe, or fails when the child went away first.
    co_await flushed.wait();
}

void StdioTransport::onBytesWritten(qint64 bytes)
{
    m_flushedBytes += bytes;
    while (!m_flushWaiters.empty() && m_flushWaiters.begin()->first <= m_flushedBytes) {
        const OneShot<Unit> waiter = m_flushWaiters.begin()->second;
        m_flushWaiters.erase(m_flushWaiters.begin());
        waiter.setValue(Unit{});
    }
}

void StdioTransport::failFlushWaiters()
{
    const std::exception_ptr error = exitError();
    for (const auto &[target, waiter] : std::exchange(m_flushWaiters, {}))
        waiter.setError(error);
}

QCoro::Task<> StdioTransport::disconnect()
{
    // One ending however many ask for it (a stop signal and the command's own end): each caller
    // returns once the server and what it left are gone.
    if (m_ended) {
        const OneShot<Unit> ended = *m_ended;
        co_await ended.wait();
        co_return;
    }
    const OneShot<Unit> ended;
    m_ended = ended;
    try {
        co_await endServer();
    } catch (...) {
        ended.setValue(Unit{});
        throw;
    }
    ended.setValue(Unit{});
}

QCoro::Task<> StdioTransport::endServer()
{
    closeStatusUpdates();
    m_disconnecting = true;
    QPointer<StdioTransport> self(this);
    QPointer<QProcess> process = m_process;
    if (!process)
        co_return;
    const CancellationToken hurry = settings().hurry;
    if (process->state() != QProcess::NotRunning) {
        process->closeWriteChannel(); // closes once what we wrote has reached the pipe
        // What we wrote, answers to the server's last requests included, reaches it before it
        // is asked to stop.
        if (process->bytesToWrite() > 0) {
            FirstOf drained;
            drained.signal(process.data(), &QProcess::bytesWritten, [process](qint64) { return !process || process->bytesToWrite() == 0; })
                .signal(process.data(), &QProcess::finished)
                .timeLimit(*settings().clock, settings().killAfter)
                .cancellation(hurry);
            co_await drained.wait();
        }
        if (!self)
            co_return;
        // A server ends by itself once its input ends, as the protocol asks; it reads what we
        // wrote last (answers to requests it sent at the end included) before it goes. Only one
        // that stays is asked to terminate.
        if (process && process->state() != QProcess::NotRunning) {
            FirstOf exited;
            exited.signal(process.data(), &QProcess::finished)
                .timeLimit(*settings().clock, std::min(settings().killAfter, exitAfterInputEnds))
                .cancellation(hurry);
            co_await exited.wait();
            if (!self)
                co_return;
        }
        if (process && process->state() != QProcess::NotRunning) {
            signalGroup(SIGTERM);
            FirstOf ended;
            ended.signal(process.data(), &QProcess::finished).timeLimit(*settings().clock, settings().killAfter).cancellation(hurry);
            const FirstOf::End end = co_await ended.wait();
            if (end != FirstOf::End::Signal && process && process->state() != QProcess::NotRunning) {
                signalGroup(SIGKILL);
                co_await qCoro(process.data()).waitForFinished(std::chrono::seconds(5));
            }
        }
    }
    if (self)
        co_await endEscapedDescendants();
}

QCoro::Task<> StdioTransport::endEscapedDescendants()
{
    // They are asked to terminate like the server, and killed after the same grace; the ones
    // found later (re-parented as their own parents end) join in.
    QPointer<StdioTransport> self(this);
    const QByteArray marker = m_marker;
    const qint64 server = m_pid;
    const CancellationToken hurry = settings().hurry;
    const qint64 killAt = settings().clock->nowMs() + settings().killAfter.count();
    bool killing = hurry.isCancelled();
    QList<qint64> signalled;
    for (int round = 0; round < maxReapRounds; ++round) {
        const QList<qint64> found = descendants::adoptedChildren(marker, server);
        for (const qint64 pid : found) {
            if (signalled.contains(pid))
                continue;
            descendants::signalEach({pid}, killing ? SIGKILL : SIGTERM);
            signalled.append(pid);
        }
        signalled = descendants::reapEnded(signalled);
        if (signalled.isEmpty() && found.isEmpty())
            co_return;
        if (!killing && (settings().clock->nowMs() >= killAt || hurry.isCancelled())) {
            killing = true;
            descendants::signalEach(signalled, SIGKILL);
        }
        FirstOf pause;
        pause.timeLimit(*settings().clock, reapPoll).cancellation(killing ? CancellationToken() : hurry);
        co_await pause.wait();
        if (!self)
            co_return;
    }
    qCWarning(lcStdio).noquote() << "processes left by" << serverLabel() << "did not end:" << signalled;
}

void StdioTransport::killEscapedDescendantsNow()
{
    QList<qint64> left = descendants::adoptedChildren(m_marker, m_pid);
    descendants::signalEach(left, SIGKILL);
    for (int round = 0; round < 50 && !left.isEmpty(); ++round) {
        left = descendants::reapEnded(left);
        if (!left.isEmpty())
            ::usleep(10'000);
    }
}

} // namespace tessary::mcp
