/*
 * Settles directory, passphrase, legacy move and opening in that order, and hands back the open
 * store with the notices for the user. openStateStore does this work and lets failures through as
 * they are; prepareStore wraps it, logs the cause and throws the fixed start-up message instead.
 * The blocking variants drive the same coroutines to their end. At the other end of the store's
 * life, finishPendingWrites waits for queued writes while the store is still open.
 */
#include "startup.h"

#include "base/blockingwait.h"

#include "storagelocation.h"
#include "storefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <stdexcept>

namespace tessary {

Q_LOGGING_CATEGORY(lcStartup, "tessary.startup")

namespace {

// An unfinished write also has a kept copy, but only its cut-off tail, so it gives no notice. A
// read-only open leaves damagedCopyPath empty and gives none either.
QStringList noticesFor(const StorageOpenReport &report)
{
    QStringList notices;
    if (!report.damagedCopyPath.isEmpty() && !report.unfinishedWrite)
        notices << QCoreApplication::translate("StartupNotice",
            "Part of the saved data was damaged. Everything that could be read was restored; "
            "the damaged file was kept, unchanged, in %1.")
                       .arg(QDir::toNativeSeparators(report.damagedCopyPath));
    return notices;
}

} // namespace

QCoro::Task<StartedStore> openStateStore(StartupOptions options)
{
    StartedStore started;
    const bool readOnly = options.access == StoreAccess::ReadOnly;
    // The directory first: the key file, when it is needed, lives there too.
    QString directory = options.storageDirectory.isEmpty() ? defaultStorageDirectory() : options.storageDirectory;
    if (directory.isEmpty())
        throw GeneralError(QStringLiteral("the platform has no application-data directory"));
    if (readOnly) {
        // Only looking: nothing is made, and a store that is not there is not made either.
        options.moveLegacyStore = false;
        options.passphraseOptions.createIfMissing = false;
        const QString data = StoreFiles::dataPath(directory);
        const QString compaction = StoreFiles::compactionPath(directory);
        // A compaction file alone is enough, since openReadOnly reads it when the data file is
        // missing. exists() follows links, so the isSymLink test lets a dangling link through to
        // openReadOnly, which counts it as present too.
        if (!QFileInfo::exists(data) && !QFileInfo(data).isSymLink() && !QFileInfo::exists(compaction))
            throw GeneralError(QStringLiteral("there is no store in %1").arg(QDir::toNativeSeparators(directory)));
    } else if (!QFileInfo::exists(directory)) {
        // StateStorage::open restricts only a directory it makes itself. By then this one exists,
        // so its permissions have to be set here.
        if (!QDir().mkpath(directory))
            throw GeneralError(QStringLiteral("cannot create the storage directory %1").arg(directory));
        // The key file may live here too: the directory is the user's alone.
        QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString passphrase;
    // With a passphrase handed in, passphraseOrigin keeps its default, Setting.
    if (options.passphrase) {
        passphrase = *options.passphrase;
    } else {
        PassphraseOptions passphraseOptions = options.passphraseOptions;
        if (passphraseOptions.keyFileDirectory.isEmpty())
            passphraseOptions.keyFileDirectory = directory;
        if (passphraseOptions.dataFilePath.isEmpty()) {
            // The store that the passphrase must open: here, or the one about to be moved here.
            passphraseOptions.dataFilePath = StoreFiles::dataPath(directory);
            const QString legacy
                = options.legacyDirectory.isEmpty() ? legacyStorageDirectory() : options.legacyDirectory;
            // With data only in the legacy directory, naming the new, still missing file would
            // allow a fresh passphrase to be made, and that could not read the store moved in
            // afterwards.
            if (options.moveLegacyStore && !QFileInfo::exists(passphraseOptions.dataFilePath) && !legacy.isEmpty())
                passphraseOptions.dataFilePath = StoreFiles::dataPath(legacy);
        }
        auto resolving = resolveStoragePassphrase(passphraseOptions);
        const ResolvedPassphrase resolved = co_await std::move(resolving);
        passphrase = resolved.passphrase;
        started.passphraseOrigin = resolved.origin;
    }
    StorageCipher cipher = StorageCipher::fromPassphrase(passphrase);

    // The move waits until the passphrase is resolved, so a failure there leaves the legacy store
    // where it was. It must also precede open(), which creates a data file in the target
    // directory.
    if (options.moveLegacyStore) {
        const QString legacy = options.legacyDirectory.isEmpty() ? legacyStorageDirectory() : options.legacyDirectory;
        const LegacyMove moved = moveLegacyStore(legacy, directory);
        started.movedTo = moved.movedTo;
        if (!moved.notice.isEmpty())
            started.notices << moved.notice;
    }

    started.storage
        = StateStorage::open(directory, std::move(cipher), StorageOpenOptions{options.access, options.checkEveryFrame});
    started.notices << noticesFor(started.storage->openReport());
    co_return started;
}

StartedStore openStateStoreBlocking(StartupOptions options)
{
    return blockUntilDone(openStateStore(std::move(options)));
}

QCoro::Task<StartedStore> prepareStore(StartupOptions options)
{
    try {
        // Awaited inside the try block, so that what the coroutine throws reaches the handlers
        // below.
        auto preparing = openStateStore(std::move(options));
        co_return co_await std::move(preparing);
    } catch (const std::logic_error &) {
        // std::logic_error is itself a std::exception, so this handler has to stand before the
        // general one.
        throw; // a programming error is not hidden behind the start-up message
    } catch (const Error &error) {
        // The StartupError's own text is the fixed message; the real reason is found in this log
        // line and in cause().
        qCCritical(lcStartup).noquote() << error.text();
        throw StartupError(error.text());
    } catch (const std::exception &error) {
        qCCritical(lcStartup).noquote() << error.what();
        throw StartupError(QString::fromLocal8Bit(error.what()));
    }
}

StartedStore prepareStoreBlocking(StartupOptions options)
{
    return blockUntilDone(prepareStore(std::move(options)));
}

// Call it before close() or the destructor: once the store is closed, flush() returns at once and
// values still queued complete unwritten. A failed write is not reported here, only to the caller
// of that write.
void finishPendingWrites(StateStorage &storage)
{
    blockUntilDone(storage.flush());
}

} // namespace tessary
