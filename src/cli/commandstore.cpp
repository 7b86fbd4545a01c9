#include "commandstore.h"

#include "base/errors.h"
#include "storage/startup.h"
#include "storage/storagelocation.h"
#include "storage/storefiles.h"

#include <QFile>

namespace tessary::cli {

std::unique_ptr<StateStorage> openCommandStore(const QString &directory, bool named, StoreAccess access,
                                               MissingStore missing)
{
    const bool exists = QFile::exists(StoreFiles::dataPath(directory));
    if (!exists && missing == MissingStore::Refuse)
        throw InvalidArgumentError(QStringLiteral("there is no store in %1").arg(directory));
    StartupOptions options;
    options.storageDirectory = directory;
    options.moveLegacyStore = false;
    options.access = access;
    options.passphraseOptions.createIfMissing = !exists;
    if (named) {
        options.passphraseOptions.keyFileDirectory = directory;
        options.passphraseOptions.useKeychain = false;
    } else {
        options.passphraseOptions.keyFileDirectory = defaultStorageDirectory();
    }
    return openStateStoreBlocking(std::move(options)).storage;
}

} // namespace tessary::cli
