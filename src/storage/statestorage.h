#pragma once

// StateStorage: the encrypted key-value store of every persisted controller. One append-only
// data file of frames in one directory, held under an exclusive lock file while open; every
// entry's frame is kept in memory, so reads never touch the disk.
//
// Writes coalesce: each entry has at most one value waiting behind the batch being written, and
// a newer value takes the place of the waiting one (its callers complete when the newer value is
// on disk). Waiting values leave in the order their entries were first queued, together as one
// batch: encoded, encrypted and framed on a worker thread, appended with one write and synced.
// So memory stays bounded by the live data whatever the disk's speed. Compaction rewrites the
// live entries once more than 60 entries are dead and above 0.15 of the live ones, or once the
// dead bytes exceed both the live bytes and 1 MB.

#include "base/statestore.h"
#include "dataframe.h"
#include "storagecipher.h"
#include "storesnapshot.h"

#include <QStringList>

#include <memory>

namespace tessary {

// What opening found, for the start-up to tell the user and for `tessary-cli store verify`.
struct StorageOpenReport
{
    int frames = 0;
    int liveEntries = 0;
    int deletedEntries = 0;
    // The byte ranges that held no readable frame; every frame around them was kept.
    std::vector<DamagedRange> damaged;
    std::optional<qint64> damageOffset; // where the first range starts
    QString damage; // the ranges and why, as text
    QString damageDetail; // why a frame with a good checksum could not be read, if one could not
    // The damaged data file as it was, copied here before the file was rewritten without the
    // damage (or, for an append cut short, the bytes cut off).
    QString damagedCopyPath;
    // The damage has the shape an interrupted append leaves (a frame cut short at the end of the
    // file): nothing the user had is missing, so there is nothing to tell.
    bool unfinishedWrite = false;
};

enum class StoreAccess {
    ReadWrite,
    // For commands that only look: nothing is created, locked, moved, cut, copied or rewritten,
    // so they may run beside the app. The data file is read under a shared lock that every
    // append and cut takes exclusively, so what is read is whole frames as some moment left
    // them; damage is reported, not repaired. Writes fail.
    ReadOnly,
};

struct StorageOpenOptions
{
    StoreAccess access = StoreAccess::ReadWrite;
    bool checkEveryFrame = false; // decrypt superseded frames too, to report their damage
};

class StateStorage : public StateStore
{
public:
    // Opens (creating the directory and files as needed) or throws GeneralError: another process
    // holds the store; a file cannot be created, locked, read or written, or is no regular file;
    // or not one frame of the data file reads under this key, in which case nothing was renamed,
    // written or created. Read-only, a missing store is an error too.
    static std::unique_ptr<StateStorage> open(
        const QString &directory, StorageCipher cipher, StorageOpenOptions options = {});
    ~StateStorage() override;

    // Decrypts and decodes the entry's frame; none when there is no entry or the store is closed.
    std::optional<Json> read(const QString &key) const override;
    std::optional<Json> readEntry(const FrameKey &key) const; // any key, integer keys too
    // Completes when this value, or a newer one of the same entry, is appended and synced; does
    // nothing once the store is closed. Throws InvalidArgumentError for a value or key the
    // format cannot hold (nothing of it is written).
    QCoro::Task<> write(QString key, Json value) override;
    // Appends a deletion frame when the entry exists once the deletion's turn comes.
    QCoro::Task<> remove(QString key) override;
    // Completes when every write called before it has completed.
    QCoro::Task<> flush();

    QStringList keys() const override; // text keys, sorted
    std::vector<FrameKey> frameKeys() const; // every key, integer keys first, sorted
    // The entry's frame as it is in the file; empty when there is none.
    QByteArray frameOf(const FrameKey &key) const;
    int liveEntries() const;
    int deletedEntries() const;
    qint64 liveBytes() const; // the bytes of the live entries' frames
    qint64 fileBytes() const; // the data file's length
    qsizetype waitingValues() const; // values queued behind the batch on its way
    const StorageOpenReport &openReport() const { return m_report; }
    QString directory() const;
    bool isOpen() const;
    bool isReadOnly() const;

    // Waits for a write in progress on the disk, then closes the files and releases the lock.
    // Waiting writes complete without writing.
    void close();

    static constexpr int CompactionMinimumDeleted = 60;
    static constexpr double CompactionRatio = 0.15;
    static constexpr qint64 CompactionMinimumDeadBytes = 1024 * 1024;

    // Test hook: runs on the worker thread before each batch is written, to slow the disk down.
    void setBeforeBatchHook(std::function<void()> hook);

private:
    struct Core;
    explicit StateStorage(std::shared_ptr<Core> core, StorageOpenReport report);
    static StorageOpenReport takeSnapshot(Core &core, StoreSnapshot &snapshot);
    static std::unique_ptr<StateStorage> openReadOnly(
        const QString &directory, StorageCipher cipher, bool checkEveryFrame);
    static QCoro::Task<> drain(std::shared_ptr<Core> core);
    static QCoro::Task<> compact(std::shared_ptr<Core> core);
    QCoro::Task<> enqueue(FrameKey key, std::optional<Json> value);

    std::shared_ptr<Core> m_core;
    StorageOpenReport m_report;
};

} // namespace tessary
