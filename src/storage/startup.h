#pragma once

// The start-up that precedes the window: the storage key, the store's directory (moving a store
// left in the temporary-files directory), the store opened under its lock, and the store handed
// to the frame for every persisted controller. Any recoverable failure becomes one StartupError
// with the fixed message, and the window is never shown. tessary-cli opens its stores the same
// way (openStateStore), read-only where a command only looks.

#include "base/errors.h"
#include "passphrasesource.h"
#include "statestorage.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace tessary {

inline constexpr char StartupFailedMessage[] = "There was an error while starting the application";

class StartupError : public GeneralError
{
public:
    explicit StartupError(QString cause)
        : GeneralError(QLatin1String(StartupFailedMessage))
        , m_cause(std::move(cause))
    {
    }
    const QString &cause() const { return m_cause; }

private:
    QString m_cause;
};

struct StartupOptions
{
    QString storageDirectory; // empty: the platform's application-data directory
    QString legacyDirectory; // empty: the temporary-files directory
    bool moveLegacyStore = true;
    std::optional<QString> passphrase; // handed in directly: no other source is asked
    PassphraseOptions passphraseOptions; // its key-file directory defaults to the storage directory
    // Read-only: the store must exist; no directory, passphrase or file is made, nothing is
    // moved or repaired, and damage is only reported (see StoreAccess).
    StoreAccess access = StoreAccess::ReadWrite;
    bool checkEveryFrame = false;
};

struct StartedStore
{
    std::unique_ptr<StateStorage> storage;
    PassphraseOrigin passphraseOrigin = PassphraseOrigin::Setting;
    QString movedTo; // where a store from the temporary-files directory went, if one did
    // What the user is told once, at this start: a data file set aside, damage cut off.
    QStringList notices;
};

// Throws the recoverable failure itself (GeneralError and kin), for tessary-cli to show.
QCoro::Task<StartedStore> openStateStore(StartupOptions options);
StartedStore openStateStoreBlocking(StartupOptions options);

// The app's start-up: throws StartupError for every recoverable failure; programming errors pass
// unchanged.
QCoro::Task<StartedStore> prepareStore(StartupOptions options);

// Runs prepareStore() on a local event loop, for main() before the window exists.
StartedStore prepareStoreBlocking(StartupOptions options);

// Runs the event loop until every write already called on `storage` has completed, so the last
// states reach the disk before the process ends.
void finishPendingWrites(StateStorage &storage);

} // namespace tessary
