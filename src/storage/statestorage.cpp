#include "statestorage.h"

#include "base/errors.h"
#include "base/oneshot.h"
#include "passphrasesource.h"
#include "storefiles.h"
#include "taggedvalue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

Q_LOGGING_CATEGORY(lcStorage, "tessary.storage")

struct StateStorage::Core
{
    // A value (or a deletion) waiting for its batch; callers of every value it replaced wait on
    // the same handle.
    struct Waiting
    {
        FrameKey key;
        std::optional<Json> value; // none: a deletion
        OneShot<Unit> done;
    };

    QString directory;
    QString dataPath;
    StorageCipher cipher;
    // Everything below up to the descriptors is read and written on the UI thread only.
    std::map<FrameKey, QByteArray> entries; // the live frames
    int deleted = 0;
    qint64 live = 0; // bytes of the live frames
    qint64 end = 0;
    bool closed = false;
    bool readOnly = false;
    QByteArray readOnlyBytes; // the data file as read, which a read-only store's frames point into
    std::list<Waiting> queue; // in the order each entry was first queued
    std::map<FrameKey, std::list<Waiting>::iterator> waiting;
    bool draining = false;
    std::optional<OneShot<Unit>> inFlight; // the batch on its way to the disk
    std::function<void()> beforeBatch;

    // The descriptors are used by one worker at a time (batches are written one after another)
    // and by close(); this mutex keeps close() from pulling them away under a worker.
    std::mutex io;
    int dataFd = -1;
    int lockFd = -1;

    Core(QString dir, StorageCipher c)
        : directory(std::move(dir))
        , dataPath(StoreFiles::dataPath(directory))
        , cipher(std::move(c))
    {
    }
    ~Core() { closeFiles(); }

    void closeFiles()
    {
        std::lock_guard lock(io);
        posixfile::closeQuietly(dataFd);
        posixfile::closeQuietly(lockFd); // closing releases the lock
    }

    bool shouldCompact() const
    {
        const double liveCount = double(entries.size());
        const bool byCount
            = deleted > CompactionMinimumDeleted && (liveCount == 0 || deleted / liveCount > CompactionRatio);
        const qint64 dead = end - live;
        const bool byBytes = dead > live && dead > CompactionMinimumDeadBytes;
        return byCount || byBytes;
    }
};

namespace {

// Runs blocking file work on a pool thread and resumes the caller on its own thread. Without
// an application object (no event loop to come back to) the work runs in place.
// Note for every coroutine in this file: GCC 12 may run the destructors of locals declared after
// an early co_return that skipped them, so no coroutine here returns early past a declaration.

template<typename Work>
QCoro::Task<> onWorker(Work work)
{
    QCoreApplication *context = QCoreApplication::instance();
    OneShot<Unit> done;
    if (!context) {
        work();
        done.setValue(Unit{});
    } else {
        QThreadPool::globalInstance()->start([done, work = std::move(work), context]() mutable {
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            // The handle moves into the queued call, so it is released on the UI thread.
            QMetaObject::invokeMethod(
                context,
                [done = std::move(done), error] {
                    if (error)
                        done.setError(error);
                    else
                        done.setValue(Unit{});
                },
                Qt::QueuedConnection);
        });
    }
    co_await done.wait();
}

GeneralError unreadableError(const QString &source)
{
    return GeneralError(QStringLiteral("the saved data in %1 cannot be read with this storage passphrase; nothing was "
                                       "changed: %2")
                            .arg(QDir::toNativeSeparators(source), QLatin1String(PassphraseAdvice)));
}

} // namespace

// Moves the snapshot's frames into the store and tells what it found.
StorageOpenReport StateStorage::takeSnapshot(Core &core, StoreSnapshot &snapshot)
{
    for (auto &[key, entry] : snapshot.entries) {
        core.live += entry.frame.size();
        // In key order already: each goes at the end, without a search.
        core.entries.emplace_hint(core.entries.end(), key, std::move(entry.frame));
    }
    snapshot.entries.clear();
    core.end = snapshot.validEnd;
    core.deleted = snapshot.deletedEntries;
    StorageOpenReport report;
    report.frames = snapshot.frames;
    if (snapshot.isDamaged()) {
        report.damaged = snapshot.damaged;
        report.damageOffset = snapshot.damaged.front().begin;
        report.damage = snapshot.damageText();
        report.damageDetail = snapshot.damageDetail;
        report.unfinishedWrite = snapshot.isUnfinishedWrite();
    }
    return report;
}

StateStorage::StateStorage(std::shared_ptr<Core> core, StorageOpenReport report)
    : m_core(std::move(core))
    , m_report(std::move(report))
{
}

StateStorage::~StateStorage()
{
    close();
}

std::unique_ptr<StateStorage> StateStorage::open(
    const QString &directory, StorageCipher cipher, StorageOpenOptions options)
{
    if (options.access == StoreAccess::ReadOnly)
        return openReadOnly(directory, std::move(cipher), options.checkEveryFrame);
    // Opening is serialised process-wide; the lock file does the same across processes.
    static std::mutex openMutex;
    std::lock_guard serial(openMutex);

    const bool existed = QFileInfo::exists(directory);
    if (directory.isEmpty() || !QDir().mkpath(directory))
        throw GeneralError(QStringLiteral("cannot create the storage directory %1").arg(QDir::toNativeSeparators(directory)));
    if (!existed) // a directory made for the store is the user's alone
        ::chmod(QFile::encodeName(directory).constData(), 0700);
    const QString dir = QFileInfo(directory).absoluteFilePath();
    auto core = std::make_shared<Core>(dir, std::move(cipher));
    const QString lockPath = StoreFiles::lockPath(dir);
    const QString compactionPath = StoreFiles::compactionPath(dir);
    for (const QString &path : {lockPath, core->dataPath, compactionPath})
        posixfile::requireRegularFile(path);

    // The lock comes first, so a second process never recovers or reads a file that the
    // first one is compacting.
    bool createdLock = false;
    core->lockFd = posixfile::openOrCreate(lockPath, &createdLock);
    if (::flock(core->lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        core->closeFiles();
        if (error == EWOULDBLOCK)
            throw GeneralError(QStringLiteral("the store in %1 is already open in another process").arg(QDir::toNativeSeparators(dir)));
        throw GeneralError(
            QStringLiteral("cannot lock %1: %2").arg(lockPath, QString::fromLocal8Bit(std::strerror(error))));
    }

    // A compaction that was cut short: its file replaces a missing data file, and is dropped
    // when the data file is still there (the rename had not happened). Nothing changes before
    // the content is known to read under this key.
    const bool hasData = QFileInfo::exists(core->dataPath);
    const bool hasCompaction = QFileInfo::exists(compactionPath);
    const QString source = hasData ? core->dataPath : hasCompaction ? compactionPath : QString();
    const QByteArray bytes = source.isEmpty() ? QByteArray() : posixfile::readAll(source);
    StoreSnapshot snapshot = readSnapshot(bytes, core->cipher, SnapshotOptions{false, false});
    if (snapshot.isUnreadable()) {
        // Not one frame reads: most likely another passphrase. Nothing is renamed, written or
        // created, so the right passphrase finds everything as it was.
        core->closeFiles();
        if (createdLock)
            ::unlink(QFile::encodeName(lockPath).constData());
        throw unreadableError(source);
    }
    if (hasCompaction) {
        if (!hasData)
            posixfile::renameOrThrow(compactionPath, core->dataPath);
        else if (!QFile::remove(compactionPath))
            throw GeneralError(QStringLiteral("cannot remove %1").arg(compactionPath));
        posixfile::syncDirectory(dir);
    }

    core->dataFd = posixfile::openOrThrow(core->dataPath, O_RDWR | O_CREAT, 0600);
    StorageOpenReport report = takeSnapshot(*core, snapshot);
    if (snapshot.isDamaged()) {
        report.damagedCopyPath = StoreFiles::asidePath(dir, QStringLiteral("damaged"));
        if (report.unfinishedWrite) {
            // What an interrupted append leaves is cut; the cut bytes are kept all the same, as
            // a damaged length field at the end looks just like it.
            posixfile::writeFileDurably(report.damagedCopyPath, bytes.mid(snapshot.validEnd));
            const posixfile::ExclusiveLock cutting(core->dataFd, core->dataPath);
            posixfile::truncateTo(core->dataFd, snapshot.validEnd, core->dataPath);
            posixfile::syncFile(core->dataFd, core->dataPath);
        } else {
            // Every good frame is kept: the damaged original is copied aside whole, once, and the
            // data file is rewritten from the live frames, so the damage is not met again.
            posixfile::writeFileDurably(report.damagedCopyPath, bytes);
            QByteArray content;
            content.reserve(core->live);
            for (const auto &[entryKey, frame] : core->entries)
                content.append(frame);
            posixfile::closeQuietly(core->dataFd);
            posixfile::writeFileDurably(core->dataPath, content);
            core->dataFd = posixfile::openOrThrow(core->dataPath, O_RDWR, 0600);
            core->end = content.size();
            core->deleted = 0;
        }
        qCWarning(lcStorage).noquote() << "the data file was damaged at" << report.damage << "; the original is kept in"
                                       << report.damagedCopyPath;
    }
    if (!hasData)
        posixfile::syncDirectory(dir);

    report.liveEntries = int(core->entries.size());
    report.deletedEntries = core->deleted;
    return std::unique_ptr<StateStorage>(new StateStorage(std::move(core), std::move(report)));
}

std::unique_ptr<StateStorage> StateStorage::openReadOnly(
    const QString &directory, StorageCipher cipher, bool checkEveryFrame)
{
    const QString dir = QFileInfo(directory).absoluteFilePath();
    auto core = std::make_shared<Core>(dir, std::move(cipher));
    core->readOnly = true;
    const QString compactionPath = StoreFiles::compactionPath(dir);
    for (const QString &path : {core->dataPath, compactionPath})
        posixfile::requireRegularFile(path);
    // A compaction cut short before its rename left the data file whole; after it, the
    // compaction file is the data file's content.
    const auto present = [](const QString &path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); };
    const QString source = present(core->dataPath) ? core->dataPath
        : present(compactionPath)                  ? compactionPath
                                                   : QString();
    if (source.isEmpty())
        throw GeneralError(QStringLiteral("there is no store in %1").arg(QDir::toNativeSeparators(directory)));
    // The frames stay views into the file's bytes: a look at the store holds it once.
    core->readOnlyBytes = posixfile::readAllShared(source);
    StoreSnapshot snapshot
        = readSnapshot(core->readOnlyBytes, core->cipher, SnapshotOptions{checkEveryFrame, false, true});
    if (snapshot.isUnreadable())
        throw unreadableError(source);
    StorageOpenReport report = takeSnapshot(*core, snapshot);
    report.liveEntries = int(core->entries.size());
    report.deletedEntries = core->deleted;
    return std::unique_ptr<StateStorage>(new StateStorage(std::move(core), std::move(report)));
}

std::optional<Json> StateStorage::read(const QString &key) const
{
    return readEntry(FrameKey(key));
}

std::optional<Json> StateStorage::readEntry(const FrameKey &key) const
{
    if (!isOpen())
        return std::nullopt;
    const auto it = m_core->entries.find(key);
    if (it == m_core->entries.end())
        return std::nullopt;
    // Every frame was decoded once when the store was opened or the frame was made, so this
    // does not fail short of memory corruption.
    return decodeTaggedValue(m_core->cipher.decrypt(frameValue(it->second)));
}

QCoro::Task<> StateStorage::write(QString key, Json value)
{
    // A key the format cannot hold fails at once; a value that cannot be encoded fails when its
    // batch is made, on the worker.
    if (key.toUtf8().size() > 255)
        throw InvalidArgumentError(QStringLiteral("a store key is longer than 255 bytes: %1").arg(key));
    auto queued = enqueue(FrameKey(key), std::move(value));
    co_await std::move(queued);
}

QCoro::Task<> StateStorage::remove(QString key)
{
    auto queued = enqueue(FrameKey(key), std::nullopt);
    co_await std::move(queued);
}

QCoro::Task<> StateStorage::enqueue(FrameKey key, std::optional<Json> value)
{
    if (m_core && m_core->readOnly)
        throw BadStateError(
            QStringLiteral("the store in %1 is open read-only").arg(QDir::toNativeSeparators(m_core->directory)));
    std::optional<OneShot<Unit>> done;
    if (isOpen()) {
        auto core = m_core;
        const auto it = core->waiting.find(key);
        if (it != core->waiting.end()) {
            // The latest value wins; it keeps the place of the one it replaces.
            it->second->value = std::move(value);
            done = it->second->done;
        } else {
            core->queue.push_back(Core::Waiting{key, std::move(value), OneShot<Unit>()});
            core->waiting[key] = std::prev(core->queue.end());
            done = core->queue.back().done;
        }
        if (!core->draining) {
            core->draining = true;
            drain(core); // runs on until the queue is empty; settles every handle
        }
    }
    if (done)
        co_await done->wait();
}

QCoro::Task<> StateStorage::flush()
{
    // Batches complete in order: the last waiting value, or else the batch on its way, is the
    // last thing called before this.
    std::optional<OneShot<Unit>> last;
    if (isOpen()) {
        if (!m_core->queue.empty())
            last = m_core->queue.back().done;
        else if (m_core->inFlight)
            last = *m_core->inFlight;
    }
    if (last) {
        try {
            co_await last->wait();
        } catch (...) {
            // A failed write was reported to its caller; flushing only waits.
        }
    }
}

namespace {

// One value of a batch as the worker leaves it: its frame, or why it could not be made.
struct Framed
{
    QByteArray frame;
    std::exception_ptr error;
};

} // namespace

QCoro::Task<> StateStorage::drain(std::shared_ptr<Core> core)
{
    while (!core->queue.empty() && !core->closed) {
        std::vector<Core::Waiting> batch;
        batch.reserve(core->queue.size());
        for (auto &item : core->queue) {
            // Removing an entry that is not on disk writes nothing.
            if (!item.value && !core->entries.count(item.key)) {
                item.done.setValue(Unit{});
                continue;
            }
            batch.push_back(std::move(item));
        }
        core->queue.clear();
        core->waiting.clear();
        OneShot<Unit> batchDone;
        core->inFlight = batchDone;

        auto framed = std::make_shared<std::vector<Framed>>(batch.size());
        auto values = std::make_shared<std::vector<std::optional<Json>>>();
        values->reserve(batch.size());
        std::vector<FrameKey> keys;
        std::vector<bool> deletions;
        for (auto &item : batch) {
            deletions.push_back(!item.value);
            values->push_back(std::move(item.value));
            keys.push_back(item.key);
        }
        const qint64 at = core->end;
        auto writeBatch = [core, framed, values, keys, at] {
            if (core->beforeBatch)
                core->beforeBatch();
            QByteArray bytes;
            for (size_t i = 0; i < keys.size(); ++i) {
                try {
                    Framed &out = (*framed)[i];
                    QByteArray sealed;
                    if (auto &value = (*values)[i]) {
                        // Each form is dropped once the next is made, so a large value is held
                        // at most twice at a time.
                        QByteArray plain = encodeTaggedValue(*value);
                        value.reset();
                        sealed = core->cipher.encrypt(plain);
                    }
                    out.frame = buildFrame(keys[i], sealed, core->cipher.keyChecksum());
                    bytes.append(out.frame);
                } catch (...) {
                    (*framed)[i].error = std::current_exception();
                }
                (*values)[i].reset(); // the encoded frame is all that is kept
            }
            std::lock_guard lock(core->io);
            if (core->dataFd < 0 || bytes.isEmpty())
                return;
            // Readers beside the app take this lock shared, so they never see half a batch.
            const posixfile::ExclusiveLock appending(core->dataFd, core->dataPath);
            try {
                posixfile::writeAllAt(core->dataFd, bytes.constData(), bytes.size(), at, core->dataPath);
                posixfile::syncFile(core->dataFd, core->dataPath);
            } catch (...) {
                // Whatever part of the batch reached the file is cut, so the next append starts
                // right after the last whole frame.
                if (::ftruncate(core->dataFd, at) != 0)
                    qCWarning(lcStorage) << "cannot cut back a failed append:" << std::strerror(errno);
                throw;
            }
        };
        std::exception_ptr failure;
        try {
            auto writing = onWorker(std::move(writeBatch));
            co_await std::move(writing);
        } catch (...) {
            failure = std::current_exception();
        }

        if (!core->closed && !failure) {
            qint64 end = at;
            for (size_t i = 0; i < batch.size(); ++i) {
                const Framed &out = (*framed)[i];
                if (out.error)
                    continue;
                end += out.frame.size();
                const auto existing = core->entries.find(batch[i].key);
                if (existing != core->entries.end()) {
                    ++core->deleted;
                    core->live -= existing->second.size();
                }
                if (deletions[i]) {
                    ++core->deleted; // the deletion frame itself
                    if (existing != core->entries.end())
                        core->entries.erase(existing);
                } else {
                    core->entries[batch[i].key] = out.frame;
                    core->live += out.frame.size();
                }
            }
            core->end = end;
        }
        if (!core->closed && !failure && core->shouldCompact()) {
            auto compacting = compact(core);
            co_await std::move(compacting);
        }
        // Completed once the store is as the batch left it, compaction included.
        for (size_t i = 0; i < batch.size(); ++i) {
            if (failure || (*framed)[i].error)
                batch[i].done.setError(failure ? failure : (*framed)[i].error);
            else
                batch[i].done.setValue(Unit{});
        }
        batchDone.setValue(Unit{});
        core->inFlight.reset();
    }
    // Closed with values still waiting: they complete without writing.
    for (auto &item : core->queue)
        item.done.setValue(Unit{});
    core->queue.clear();
    core->waiting.clear();
    core->draining = false;
}

// Runs between batches: the live frames, as they are, into the compaction file, which is synced
// and renamed over the data file.
QCoro::Task<> StateStorage::compact(std::shared_ptr<Core> core)
{
    QByteArray content;
    content.reserve(core->live);
    for (const auto &[entryKey, frame] : core->entries)
        content.append(frame);
    bool compacted = false;
    try {
        auto rewrite = [core, content] {
            std::lock_guard lock(core->io);
            if (core->dataFd < 0)
                return;
            const QString compactionPath = StoreFiles::compactionPath(core->directory);
            int fd = posixfile::openOrThrow(compactionPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            try {
                posixfile::writeAllAt(fd, content.constData(), content.size(), 0, compactionPath);
                posixfile::syncFile(fd, compactionPath);
            } catch (...) {
                posixfile::closeQuietly(fd);
                QFile::remove(compactionPath);
                throw;
            }
            posixfile::closeQuietly(fd);
            // From the rename on, the compacted file is the data file; a crash before the
            // directory sync leaves one of the two whole files in place.
            posixfile::renameOrThrow(compactionPath, core->dataPath);
            posixfile::syncDirectory(core->directory);
            const int reopened = posixfile::openOrThrow(core->dataPath, O_RDWR);
            posixfile::closeQuietly(core->dataFd);
            core->dataFd = reopened;
        };
        auto writing = onWorker(std::move(rewrite));
        co_await std::move(writing);
        compacted = true;
    } catch (const Error &error) {
        // The writes themselves are safe on disk; compaction is tried again after the next batch.
        qCWarning(lcStorage).noquote() << "compaction failed:" << error.message();
    }
    if (compacted && !core->closed) {
        core->end = content.size();
        core->deleted = 0;
    }
}

std::vector<FrameKey> StateStorage::frameKeys() const
{
    std::vector<FrameKey> keys;
    if (isOpen())
        for (const auto &[key, frame] : m_core->entries)
            keys.push_back(key);
    return keys;
}

QStringList StateStorage::keys() const
{
    QStringList keys;
    if (!isOpen())
        return keys;
    for (const auto &[key, frame] : m_core->entries)
        if (const auto *text = std::get_if<QString>(&key))
            keys.append(*text);
    return keys;
}

QByteArray StateStorage::frameOf(const FrameKey &key) const
{
    const auto it = m_core->entries.find(key);
    return it == m_core->entries.end() ? QByteArray() : it->second;
}

int StateStorage::liveEntries() const
{
    return int(m_core->entries.size());
}

int StateStorage::deletedEntries() const
{
    return m_core->deleted;
}

qint64 StateStorage::liveBytes() const
{
    return m_core->live;
}

qint64 StateStorage::fileBytes() const
{
    return m_core->end;
}

qsizetype StateStorage::waitingValues() const
{
    return qsizetype(m_core->queue.size());
}

void StateStorage::setBeforeBatchHook(std::function<void()> hook)
{
    m_core->beforeBatch = std::move(hook);
}

QString StateStorage::directory() const
{
    return m_core->directory;
}

bool StateStorage::isOpen() const
{
    return m_core && !m_core->closed;
}

bool StateStorage::isReadOnly() const
{
    return m_core && m_core->readOnly;
}

void StateStorage::close()
{
    if (!m_core || m_core->closed)
        return;
    m_core->closed = true;
    m_core->closeFiles();
}

} // namespace tessary
