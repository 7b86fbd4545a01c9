#pragma once

// Opening a store for a command that names it with --dir or works on the app's own.

#include "storage/statestorage.h"

#include <memory>

namespace tessary::cli {

// Opens the store in `directory`, which must hold one. A store `named` on the command line takes
// its passphrase from TESSARY_STORAGE_PASSPHRASE or the key file beside it (as `tessary-cli chat
// --dir` leaves it), the app's from its usual places. Throws on failure.
std::unique_ptr<StateStorage> openCommandStore(const QString &directory, bool named, StoreAccess access);

} // namespace tessary::cli
