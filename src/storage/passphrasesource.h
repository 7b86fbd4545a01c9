#pragma once

// Where the storage passphrase comes from, in this order: the environment setting
// TESSARY_STORAGE_PASSPHRASE; else a random passphrase kept in the OS keychain (service
// "Tessary"), made at the first start; else, when no keychain answers, a random passphrase in a
// key file readable only by the user. The app and tessary-cli resolve it the same way.

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace tessary {

inline constexpr char PassphraseVariable[] = "TESSARY_STORAGE_PASSPHRASE";
inline constexpr char KeyFileName[] = "tessary.key";

// Reads TESSARY_STORAGE_PASSPHRASE and removes it from this process's environment, so that no
// child started later (MCP servers, the login shell asked for PATH) inherits it. Later calls
// give what the first one read. main() calls it before anything else.
std::optional<QString> takePassphraseSetting();

enum class PassphraseOrigin { Setting, Keychain, KeyFile };

struct ResolvedPassphrase
{
    QString passphrase;
    PassphraseOrigin origin = PassphraseOrigin::Setting;
    QString keyFilePath; // set when the key file was used
    QString keychainProblem; // why the keychain was passed over, if it was
};

struct PassphraseOptions
{
    QString keyFileDirectory; // the application-data directory
    bool useKeychain = true;
    // A keychain that does not answer in this time counts as unreachable.
    std::chrono::milliseconds keychainTimeout = std::chrono::seconds(10);
    QString keychainService = QStringLiteral("Tessary");
    QString keychainKey = QStringLiteral("StoragePassphrase");
    // The data file of the store the passphrase is for. While it exists, no new passphrase is
    // ever made: a keychain that cannot be read now fails the resolution instead.
    QString dataFilePath;
    // False for tools that only look at an existing store: no passphrase is made, neither in
    // the keychain nor in a key file; a missing one is an error.
    bool createIfMissing = true;
    // The setting's value, if it was set.
    std::optional<QString> setting = takePassphraseSetting();
};

// The advice every "no passphrase for this store" failure ends with.
inline constexpr char PassphraseAdvice[] = "unlock the keyring, or set TESSARY_STORAGE_PASSPHRASE";

// Throws GeneralError when no source works: the key file cannot be read or created, or the
// store exists (or the keychain holds an entry) but its passphrase cannot be read now.
QCoro::Task<ResolvedPassphrase> resolveStoragePassphrase(PassphraseOptions options);

// 256 random bits from the secure source, as 64 lower-case hex digits.
QString randomPassphrase();

} // namespace tessary
