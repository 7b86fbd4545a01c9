#include "storefiles.h"

#include "base/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {
[[noreturn]] void failWith(const QString &what, const QString &path, int error)
{
    throw GeneralError(QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))));
}

QString file(const QString &directory, const char *extension)
{
    return QDir(directory).filePath(QLatin1String(StoreFiles::BoxName) + QLatin1String(extension));
}
} // namespace

QString StoreFiles::dataPath(const QString &directory) { return file(directory, DataExtension); }
QString StoreFiles::lockPath(const QString &directory) { return file(directory, LockExtension); }
QString StoreFiles::compactionPath(const QString &directory) { return file(directory, CompactionExtension); }

QString StoreFiles::asidePath(const QString &directory, const QString &what)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = QLatin1String(BoxName) + QLatin1Char('.') + what + QLatin1Char('-') + stamp;
    QDir dir(directory);
    QString candidate = dir.filePath(base + QLatin1String(DataExtension));
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = dir.filePath(base + QLatin1Char('-') + QString::number(n) + QLatin1String(DataExtension));
    return candidate;
}

int posixfile::openOrThrow(const QString &path, int flags, int mode)
{
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(native.constData(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        failWith(QStringLiteral("cannot open"), path, errno);
    return fd;
}

int posixfile::openOrCreate(const QString &path, bool *created)
{
    const QByteArray native = QFile::encodeName(path);
    for (;;) {
        int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *created = true;
            return fd;
        }
        if (errno == EINTR)
            continue;
        if (errno != EEXIST)
            failWith(QStringLiteral("cannot open"), path, errno);
        fd = ::open(native.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            *created = false;
            return fd;
        }
        if (errno != ENOENT && errno != EINTR) // removed in between: try again
            failWith(QStringLiteral("cannot open"), path, errno);
    }
}

void posixfile::requireRegularFile(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT) {
            struct stat link;
            if (::lstat(QFile::encodeName(path).constData(), &link) == 0)
                throw GeneralError(
                    QStringLiteral("%1 is a link to nothing, not a regular file").arg(QDir::toNativeSeparators(path)));
            return;
        }
        failWith(QStringLiteral("cannot inspect"), path, errno);
    }
    if (!S_ISREG(info.st_mode))
        throw GeneralError(QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(path)));
}

void posixfile::closeQuietly(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void posixfile::writeAllAt(int fd, const char *data, qint64 size, qint64 offset, const QString &path)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failWith(QStringLiteral("cannot write"), path, errno);
        }
        data += n;
        size -= n;
        offset += n;
    }
}

QByteArray posixfile::readAll(const QString &path)
{
    QFile file(path);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return {};
    requireRegularFile(path);
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralError(QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw GeneralError(QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return data;
}

namespace {
void lockOrThrow(int fd, int operation, const QString &path)
{
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR)
            failWith(QStringLiteral("cannot lock"), path, errno);
    }
}
} // namespace

QByteArray posixfile::readAllShared(const QString &path)
{
    requireRegularFile(path);
    int fd = openOrThrow(path, O_RDONLY);
    QByteArray data;
    try {
        lockOrThrow(fd, LOCK_SH, path);
        struct stat info;
        if (::fstat(fd, &info) != 0)
            failWith(QStringLiteral("cannot inspect"), path, errno);
        if (!S_ISREG(info.st_mode))
            throw GeneralError(QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(path)));
        // Under the lock the file does not grow, so its size now is all there is to read.
        data.resize(qsizetype(info.st_size));
        qint64 done = 0;
        while (done < data.size()) {
            const ssize_t n = ::pread(fd, data.data() + done, size_t(data.size() - done), off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failWith(QStringLiteral("cannot read"), path, errno);
            if (n == 0)
                break;
            done += n;
        }
        data.resize(qsizetype(done));
    } catch (...) {
        closeQuietly(fd); // closing releases the lock
        throw;
    }
    closeQuietly(fd);
    return data;
}

posixfile::ExclusiveLock::ExclusiveLock(int fd, const QString &path)
    : m_fd(fd)
{
    lockOrThrow(fd, LOCK_EX, path);
}

posixfile::ExclusiveLock::~ExclusiveLock()
{
    ::flock(m_fd, LOCK_UN);
}

void posixfile::syncFile(int fd, const QString &path)
{
    if (::fdatasync(fd) != 0)
        failWith(QStringLiteral("cannot sync"), path, errno);
}

void posixfile::syncDirectory(const QString &directory)
{
    int fd = openOrThrow(directory, O_RDONLY | O_DIRECTORY);
    const int result = ::fsync(fd);
    const int error = errno;
    closeQuietly(fd);
    if (result != 0)
        failWith(QStringLiteral("cannot sync the directory"), directory, error);
}

void posixfile::truncateTo(int fd, qint64 size, const QString &path)
{
    if (::ftruncate(fd, off_t(size)) != 0)
        failWith(QStringLiteral("cannot truncate"), path, errno);
}

void posixfile::renameOrThrow(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        failWith(QStringLiteral("cannot rename %1 to").arg(QDir::toNativeSeparators(from)), to, errno);
}

void posixfile::writeFileDurably(const QString &path, const QByteArray &data)
{
    const QString temporary = path + QStringLiteral(".partial");
    int fd = openOrThrow(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    try {
        writeAllAt(fd, data.constData(), data.size(), 0, temporary);
        syncFile(fd, temporary);
    } catch (...) {
        closeQuietly(fd);
        ::unlink(QFile::encodeName(temporary).constData());
        throw;
    }
    closeQuietly(fd);
    renameOrThrow(temporary, path);
    syncDirectory(QFileInfo(path).absolutePath());
}

} // namespace tessary
