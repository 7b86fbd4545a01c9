#pragma once

// Where the store lives: the platform's application-data directory. Earlier builds kept it in
// the temporary-files directory, which systems empty; a store found there is moved once.

#include <QString>

namespace tessary {

// Needs the application's name set; empty when the platform has no such directory.
QString defaultStorageDirectory();
QString legacyStorageDirectory();

struct LegacyMove
{
    QString movedTo; // the new data file, when a store was moved
    QString notice; // why a store that was found was left where it is
};

// Moves the store in `legacyDirectory` into `storageDirectory` when only the old one exists:
// copied and synced first, the old files removed after. Only regular files (not links) owned by
// this user are taken; an old store whose lock is held, or whose files belong to someone else,
// is left alone with a notice. Throws GeneralError when the copy itself fails (the old files
// are then left untouched).
LegacyMove moveLegacyStore(const QString &legacyDirectory, const QString &storageDirectory);

} // namespace tessary
