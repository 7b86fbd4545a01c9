#pragma once

// The store's files and the POSIX steps that make them durable: every file of one store sits in
// its directory, named after the box name with its own extension.

#include <QByteArray>
#include <QString>

namespace tessary {

namespace StoreFiles {
inline constexpr char BoxName[] = "tessary";
inline constexpr char DataExtension[] = ".store";
inline constexpr char LockExtension[] = ".lock";
inline constexpr char CompactionExtension[] = ".compacting";

QString dataPath(const QString &directory);
QString lockPath(const QString &directory);
QString compactionPath(const QString &directory);
// "<box>.<what>-<UTC time>.store" in `directory`, made unique with "-2", "-3"... when taken.
QString asidePath(const QString &directory, const QString &what);
} // namespace StoreFiles

// Thin wrappers over POSIX calls that throw GeneralError with the path and the system's reason.
namespace posixfile {
int openOrThrow(const QString &path, int flags, int mode = 0600);
// Opens `path` read-write, creating it (mode 0600) when missing; `created` tells which.
int openOrCreate(const QString &path, bool *created);
// Throws when `path` exists (following links) and is not a regular file: a FIFO would hang a
// read, a device would be read without end.
void requireRegularFile(const QString &path);
void closeQuietly(int &fd);
void writeAllAt(int fd, const char *data, qint64 size, qint64 offset, const QString &path);
QByteArray readAll(const QString &path); // empty when the file is missing; only regular files
// Reads the whole file under a shared lock of the file itself, which every append and cut of
// the data file takes exclusively: the bytes are whole frames, as one moment left them.
QByteArray readAllShared(const QString &path);

// Holds an exclusive lock of the open file `fd` for its lifetime (waiting for readers).
class ExclusiveLock
{
public:
    ExclusiveLock(int fd, const QString &path);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock &) = delete;
    ExclusiveLock &operator=(const ExclusiveLock &) = delete;

private:
    int m_fd;
};
void syncFile(int fd, const QString &path);
void syncDirectory(const QString &directory);
void truncateTo(int fd, qint64 size, const QString &path);
void renameOrThrow(const QString &from, const QString &to);
// Writes `data` as a new file (mode 0600) through a temporary name, synced and renamed.
void writeFileDurably(const QString &path, const QByteArray &data);
} // namespace posixfile

} // namespace tessary
