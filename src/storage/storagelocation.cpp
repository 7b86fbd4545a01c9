#include "storagelocation.h"

#include "base/errors.h"
#include "storefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

Q_DECLARE_LOGGING_CATEGORY(lcStorage)

QString defaultStorageDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString legacyStorageDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

namespace {

// Why the file at `path` may not be taken: a link, not a regular file, or someone else's.
// Empty when it may be (or does not exist).
QString refusalFor(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 is a link").arg(path);
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(path);
    if (info.st_uid != ::getuid())
        return QStringLiteral("%1 belongs to another user").arg(path);
    return {};
}

} // namespace

LegacyMove moveLegacyStore(const QString &legacyDirectory, const QString &storageDirectory)
{
    LegacyMove result;
    if (legacyDirectory.isEmpty() || storageDirectory.isEmpty()
        || QFileInfo(legacyDirectory).absoluteFilePath() == QFileInfo(storageDirectory).absoluteFilePath())
        return result;
    const QString target = StoreFiles::dataPath(storageDirectory);
    if (QFileInfo::exists(target) || QFileInfo::exists(StoreFiles::compactionPath(storageDirectory)))
        return result; // never over a store that is already in the new place
    QString source = StoreFiles::dataPath(legacyDirectory);
    const QString legacyCompaction = StoreFiles::compactionPath(legacyDirectory);
    const QString legacyLock = StoreFiles::lockPath(legacyDirectory);
    if (!QFileInfo(source).isSymLink() && !QFileInfo::exists(source))
        source = legacyCompaction; // a compaction cut short before its rename
    if (!QFileInfo(source).isSymLink() && !QFileInfo::exists(source))
        return result;

    const auto skip = [&](const QString &why) {
        result.notice = QStringLiteral("A store left in %1 was not moved: %2.")
                            .arg(QDir::toNativeSeparators(legacyDirectory), why);
        qCWarning(lcStorage).noquote() << result.notice;
        return result;
    };
    for (const QString &path : {source, legacyLock})
        if (const QString why = refusalFor(path); !why.isEmpty())
            return skip(why);

    // The old store's lock keeps an old instance that is still running from writing while the
    // files move. It is never created through a link another user left in its place.
    const int lockFd = ::open(
        QFile::encodeName(legacyLock).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (lockFd < 0)
        return skip(QStringLiteral("its lock file cannot be opened"));
    int fd = lockFd;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        posixfile::closeQuietly(fd);
        return skip(QStringLiteral("its lock file belongs to another user"));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        posixfile::closeQuietly(fd);
        return skip(QStringLiteral("it is open in another process"));
    }
    try {
        if (!QDir().mkpath(storageDirectory))
            throw GeneralError(QStringLiteral("cannot create the storage directory %1").arg(storageDirectory));
        // A copy, not a rename: the temporary-files directory is often another file system.
        posixfile::writeFileDurably(target, posixfile::readAll(source));
        QFile::remove(StoreFiles::dataPath(legacyDirectory));
        QFile::remove(legacyCompaction);
        QFile::remove(legacyLock);
        posixfile::syncDirectory(legacyDirectory);
    } catch (...) {
        posixfile::closeQuietly(fd);
        throw;
    }
    posixfile::closeQuietly(fd);
    qCInfo(lcStorage).noquote() << "moved the store from" << source << "to" << target;
    result.movedTo = target;
    return result;
}

} // namespace tessary
