// tessary-cli store: inspection, backup and recovery of the encrypted store, over the same
// store code and passphrase resolution as the app.
//   tessary-cli store dump [--dir DIR] [--show-secrets]
//   tessary-cli store verify [--dir DIR]
//   tessary-cli store import FILE [--dir DIR]
// DIR defaults to the app's store directory. dump and verify only read the data file; import
// opens the store like the app does (so not while the app runs).

#include "command.h"

#include "base/errors.h"
#include "chat/conversationcontroller.h"
#include "chat/conversationentries.h"
#include "mcp/auth/authstore.h"
#include "storage/passphrasesource.h"
#include "storage/statestorage.h"
#include "storage/storagelocation.h"
#include "storage/storefiles.h"
#include "storage/taggedvalue.h"

#include <QFile>
#include <QFileInfo>
#include <QUtf8StringView>

#include "base/blockingwait.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessary::cli {

namespace {

const char *const usageText = "usage: tessary-cli store dump [--dir DIR] [--show-secrets]\n"
                              "       tessary-cli store verify [--dir DIR]\n"
                              "       tessary-cli store import FILE [--dir DIR]\n";

StorageCipher cipherFor(const QString &directory, bool createIfMissing)
{
    PassphraseOptions options;
    options.keyFileDirectory = defaultStorageDirectory(); // where the app keeps its key file
    options.dataFilePath = StoreFiles::dataPath(directory);
    options.createIfMissing = createIfMissing;
    return StorageCipher::fromPassphrase(blockUntilDone(resolveStoragePassphrase(options)).passphrase);
}

// Doubles that hold integers print as integers, however they were stored. Texts that are not
// valid UTF-8 are noted by their key path (they print with U+FFFD).
Json printable(const Json &value, const QString &path, QStringList &invalidTexts)
{
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0)
            return qint64(d);
        return value;
    }
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        if (!QUtf8StringView(text).isValidUtf8())
            invalidTexts << path;
        return value;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (size_t i = 0; i < value.size(); ++i)
            out.push_back(printable(value[i], path + QStringLiteral("[%1]").arg(i), invalidTexts));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto &[key, element] : value.items())
            out[key] = printable(element, path + QLatin1Char('.') + toQString(key), invalidTexts);
        return out;
    }
    return value;
}

StoreSnapshot readOnly(const QString &directory, bool checkEveryFrame)
{
    const QString path = StoreFiles::dataPath(directory);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        throw GeneralError(QStringLiteral("there is no store in %1").arg(directory));
    const QByteArray bytes = posixfile::readAll(path);
    StoreSnapshot snapshot = readSnapshot(bytes, cipherFor(directory, false), SnapshotOptions{checkEveryFrame, true});
    if (snapshot.isUnreadable())
        throw GeneralError(QStringLiteral("the saved data in %1 cannot be read with this storage passphrase: %2")
                               .arg(path, QLatin1String(PassphraseAdvice)));
    return snapshot;
}

void reportDamage(FILE *out, const StoreSnapshot &snapshot)
{
    for (const DamagedRange &range : snapshot.damaged)
        std::fprintf(out, "damaged bytes %lld-%lld: %s\n", static_cast<long long>(range.begin),
            static_cast<long long>(range.end), qPrintable(frameDamageText(range.why)));
    if (!snapshot.damageDetail.isEmpty())
        std::fprintf(out, "%s\n", qPrintable(snapshot.damageDetail));
}

int dump(const QString &directory, bool showSecrets)
{
    const StoreSnapshot snapshot = readOnly(directory, false);
    Json out = Json::object();
    QStringList invalidTexts;
    for (const auto &[key, entry] : snapshot.entries) {
        // Sign-in tokens would let whoever reads the dump act as the user at those servers.
        if (!showSecrets && mcp::AuthStore::holdsSecrets(frameKeyText(key)))
            out[toStd(frameKeyText(key))] = "(sign-in tokens: shown with --show-secrets)";
        else
            out[toStd(frameKeyText(key))] = printable(entry.value, frameKeyText(key), invalidTexts);
    }
    std::printf("%s\n", out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    for (const QString &path : invalidTexts)
        std::fprintf(stderr, "tessary-cli: %s is not valid UTF-8; shown with U+FFFD\n", qPrintable(path));
    if (snapshot.isDamaged()) {
        std::fprintf(stderr, "tessary-cli: the data file is damaged; every entry that reads is shown\n");
        reportDamage(stderr, snapshot);
    }
    return 0;
}

int verify(const QString &directory)
{
    const StoreSnapshot snapshot = readOnly(directory, true);
    std::printf("frames: %d\nlive entries: %d\ndeleted entries: %d\n", snapshot.frames, int(snapshot.entries.size()),
                snapshot.deletedEntries);
    QStringList invalidTexts;
    for (const auto &[key, entry] : snapshot.entries)
        printable(entry.value, frameKeyText(key), invalidTexts);
    for (const QString &path : invalidTexts)
        std::printf("not valid UTF-8: %s\n", qPrintable(path));
    if (!snapshot.isDamaged() && invalidTexts.isEmpty()) {
        std::printf("ok\n");
        return 0;
    }
    reportDamage(stdout, snapshot);
    return 1;
}

// The whole file is checked before anything is written: JSON within the depth limit, an object
// whose every key and value the store can hold, and conversation entries that convert. Errors
// name the key path.
Json checkedImport(const QString &file)
{
    posixfile::requireRegularFile(file);
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw GeneralError(QStringLiteral("cannot read %1: %2").arg(file, input.errorString()));
    const QByteArray text = input.readAll();
    JsonParseError error;
    const std::optional<Json> parsed = parseJson(text, &error);
    if (!parsed)
        throw InvalidArgumentError(QStringLiteral("%1: %2").arg(file, error.message));
    if (!parsed->is_object())
        throw InvalidArgumentError(QStringLiteral("%1 does not hold a JSON object").arg(file));
    for (const auto &[key, value] : parsed->items()) {
        if (key.size() > 255)
            throw InvalidArgumentError(QStringLiteral("%1: a store key is longer than 255 bytes").arg(toQString(key)));
        checkStorable(value, toQString(key));
    }
    conversationentries::checkImport(*parsed);
    return *parsed;
}

QCoro::Task<> writeImport(StateStorage *storage, Json entries)
{
    std::vector<QCoro::Task<>> writes;
    for (const auto &[key, value] : entries.items())
        writes.push_back(storage->write(toQString(key), value));
    for (auto &writing : writes)
        co_await std::move(writing);
    // An import in the earlier one-entry layout of the conversations is converted like a store
    // found in it (once on disk: the store reads what is on disk).
    if (entries.contains(toStd(conversationentries::singleEntryKey))) {
        ConversationController conversations(storage);
        co_await conversations.converted();
    }
    co_await storage->flush();
}

int import(const QString &file, const QString &directory)
{
    const Json entries = checkedImport(file);
    auto storage = StateStorage::open(directory, cipherFor(directory, true));
    if (!storage->openReport().damagedCopyPath.isEmpty() && !storage->openReport().unfinishedWrite)
        std::fprintf(stderr, "tessary-cli: the store was damaged; the damaged file was kept in %s\n",
            qPrintable(storage->openReport().damagedCopyPath));
    blockUntilDone(writeImport(storage.get(), entries));
    std::printf("imported %d entries\n", int(entries.size()));
    return 0;
}

int run(const QStringList &arguments)
{
    QStringList positionals;
    QString directory;
    bool showSecrets = false;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--dir") && i + 1 < arguments.size())
            directory = arguments[++i];
        else if (arguments[i] == QLatin1String("--show-secrets"))
            showSecrets = true;
        else
            positionals << arguments[i];
    }
    if (directory.isEmpty())
        directory = defaultStorageDirectory();
    const QString action = positionals.value(0);
    try {
        if (action == QLatin1String("dump") && positionals.size() == 1)
            return dump(directory, showSecrets);
        if (action == QLatin1String("verify") && positionals.size() == 1)
            return verify(directory);
        if (action == QLatin1String("import") && positionals.size() == 2)
            return import(positionals[1], directory);
    } catch (const Error &error) {
        std::fprintf(stderr, "tessary-cli store: %s\n", qPrintable(error.text()));
        return 1;
    }
    std::fputs(usageText, stderr);
    return 2;
}

} // namespace

} // namespace tessary::cli

TESSARY_CLI_COMMAND(Store, "store", "store dump|verify|import FILE [--dir DIR]   inspect, check or fill the encrypted store",
                    tessary::cli::run)
