#pragma once

// Opening a store for a command that names it with --dir or works on the app's own.

#include "storage/statestorage.h"

#include <memory>

namespace tessary::cli {

// What opening does where there is no store yet.
enum class MissingStore { Refuse, Create };

// Opens the store in `directory`. A store `named` on the command line takes its passphrase from
// TESSARY_STORAGE_PASSPHRASE or the key file beside it (as `tessary-cli chat --dir` leaves it),
// the app's from its usual places. Where there is none yet, it is made if `missing` says so (a
// new key file beside it), else refused. Throws on failure.
std::unique_ptr<StateStorage> openCommandStore(const QString &directory, bool named, StoreAccess access,
                                               MissingStore missing = MissingStore::Refuse);

} // namespace tessary::cli
