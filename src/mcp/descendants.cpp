/*
 * Finds, signals and reaps processes that were re-parented to this one, told apart by an
 * environment marker. becomeSubreaper() has to run before such processes are orphaned, and a
 * marker from newMarker() has to be in a server's environment from its start; adoptedChildren()
 * then yields the pids for signalEach() and reapEnded().
 */
#include "descendants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <atomic>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tessary::mcp::descendants {

void becomeSubreaper()
{
#ifdef Q_OS_LINUX
    static const bool done = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    Q_UNUSED(done)
#endif
}

QByteArray newMarker()
{
    // Atomic, so calls from several threads get different numbers. In process 4242 the first
    // marker is "TESSARY_MCP_SERVER=4242-1".
    static std::atomic<quint64> next{1};
    return QByteArray(markerVariable) + '=' + QByteArray::number(qint64(QCoreApplication::applicationPid())) + '-' + QByteArray::number(next++);
}

QList<qint64> adoptedChildren(const QByteArray &marker, qint64 except)
{
    QList<qint64> found;
#ifdef Q_OS_LINUX
    const qint64 self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid == except)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.read(4096);
        // pid (comm) state ppid ...; comm may hold spaces and parentheses, so read after the last ')'.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // After the cut, fields[0] is the state and fields[1] the parent: "77 (a b) S 42" leaves
        // "S" and "42".
        if (fields.size() < 2 || fields[1].toLongLong() != self)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        const QByteArray variables = environ.read(1024 * 1024);
        // Matches a whole NUL-ended entry, at the start or after another one, so that marker "…-1"
        // does not also match "…-12".
        if (variables.startsWith(marker + '\0') || variables.contains('\0' + marker + '\0'))
            found.append(pid);
    }
#else
    Q_UNUSED(marker)
    Q_UNUSED(except)
#endif
    return found;
}

void signalEach(const QList<qint64> &pids, int signal)
{
#ifdef Q_OS_LINUX
    for (const qint64 pid : pids)
        ::kill(pid_t(pid), signal);
#else
    Q_UNUSED(pids)
    Q_UNUSED(signal)
#endif
}

QList<qint64> reapEnded(const QList<qint64> &pids)
{
    QList<qint64> running;
#ifdef Q_OS_LINUX
    for (const qint64 pid : pids) {
        // Only our own children are waited for, and only these: the processes Qt started are
        // Qt's to reap.
        const pid_t result = ::waitpid(pid_t(pid), nullptr, WNOHANG);
        // waitpid gives 0 for a child still running. One just reaped, or a pid that is no child of
        // ours (-1), drops out of the list.
        if (result == 0)
            running.append(pid);
    }
#else
    Q_UNUSED(pids)
#endif
    return running;
}

} // namespace tessary::mcp::descendants
