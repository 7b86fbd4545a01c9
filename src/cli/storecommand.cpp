// tessary-cli store: inspection, backup and recovery of the encrypted store, over the same
// store code and passphrase resolution as the app.
//   tessary-cli store dump [--dir DIR] [--show-secrets]
//   tessary-cli store verify [--dir DIR]
//   tessary-cli store import FILE [--dir DIR]
// DIR defaults to the app's store directory. dump and verify open the store read-only (no lock,
// no repair, safe while the app runs); import opens it like the app does (so not while the app
// runs). An import file is at most 256 MiB.

#include "command.h"

#include "base/errors.h"
#include "chat/conversationcontroller.h"
#include "chat/conversationentries.h"
#include "chat/toolaccess.h"
#include "llm/llmcontroller.h"
#include "mcp/auth/authstore.h"
#include "mcp/mcpcontroller.h"
#include "mcp/secretnames.h"
#include "storage/startup.h"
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

// Larger import files are refused before they are read: an import is held whole, a few times
// over, while it is checked and written.
constexpr qint64 MaximumImportBytes = qint64(256) << 20;

std::unique_ptr<StateStorage> openStore(const QString &directory, StoreAccess access, bool checkEveryFrame = false)
{
    StartupOptions options;
    options.storageDirectory = directory;
    options.moveLegacyStore = false;
    options.access = access;
    options.checkEveryFrame = checkEveryFrame;
    options.passphraseOptions.keyFileDirectory = defaultStorageDirectory(); // where the app keeps its key file
    options.passphraseOptions.createIfMissing = access == StoreAccess::ReadWrite;
    return openStateStoreBlocking(std::move(options)).storage;
}

// Texts that are not valid UTF-8, by their key path (they print with U+FFFD).
void findInvalidTexts(const Json &value, const QString &path, QStringList &invalidTexts)
{
    if (value.is_string()) {
        if (!QUtf8StringView(value.get_ref<const std::string &>()).isValidUtf8())
            invalidTexts << path;
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i)
            findInvalidTexts(value[i], path + QStringLiteral("[%1]").arg(i), invalidTexts);
    } else if (value.is_object()) {
        for (const auto &[key, element] : value.items())
            findInvalidTexts(element, path + QLatin1Char('.') + toQString(key), invalidTexts);
    }
}

// Doubles that hold integers print as integers, however they were stored; changed in place.
void printIntegersAsIntegers(Json &value)
{
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0)
            value = qint64(d);
    } else if (value.is_structured()) {
        for (auto &element : value)
            printIntegersAsIntegers(element);
    }
}

void reportDamage(FILE *out, const StorageOpenReport &report)
{
    for (const DamagedRange &range : report.damaged)
        std::fprintf(out, "damaged bytes %lld-%lld: %s\n", static_cast<long long>(range.begin),
            static_cast<long long>(range.end), qPrintable(frameDamageText(range.why)));
    if (!report.damageDetail.isEmpty())
        std::fprintf(out, "%s\n", qPrintable(report.damageDetail));
}

// Credentials in the settings print as a placeholder unless asked for: API keys of models,
// client secrets and header values of MCP servers (most often a token), and the values of their
// environment variables whose names look secret. Changed in place.
void hideSettingsSecrets(Json &value, const char *placeholder)
{
    if (value.is_array()) {
        for (Json &element : value)
            hideSettingsSecrets(element, placeholder);
        return;
    }
    if (!value.is_object())
        return;
    for (auto &[name, member] : value.items()) {
        const bool hasText = member.is_string() && !member.get_ref<const std::string &>().empty();
        if ((name == "apiKey" || name == "clientSecret") && hasText) {
            member = placeholder;
        } else if ((name == "headers" || name == "env") && member.is_object()) {
            for (auto &[field, text] : member.items()) {
                if (text.is_string() && (name == "headers" || mcp::looksSecret(toQString(field))))
                    text = placeholder;
            }
        } else {
            hideSettingsSecrets(member, placeholder);
        }
    }
}

// One entry at a time, so that only one value is held decoded: the output is the whole store
// as one two-space indented object.
int dump(const QString &directory, bool showSecrets)
{
    const auto storage = openStore(directory, StoreAccess::ReadOnly);
    QStringList invalidTexts;
    const std::vector<FrameKey> keys = storage->frameKeys();
    std::fputs(keys.empty() ? "{" : "{\n", stdout);
    for (size_t i = 0; i < keys.size(); ++i) {
        Json value;
        // Sign-in tokens would let whoever reads the dump act as the user at those servers.
        if (!showSecrets && mcp::AuthStore::holdsSecrets(frameKeyText(keys[i]))) {
            value = "(sign-in tokens: shown with --show-secrets)";
        } else {
            value = storage->readEntry(keys[i]).value_or(Json());
            const QString key = frameKeyText(keys[i]);
            if (!showSecrets
                && (key == QLatin1String(LlmController::storeKey)
                    || key == QLatin1String(mcp::McpController::storageKey)))
                hideSettingsSecrets(value, "(secret: shown with --show-secrets)");
            findInvalidTexts(value, frameKeyText(keys[i]), invalidTexts);
            printIntegersAsIntegers(value);
        }
        // Members of the top object are indented once more; JSON text has no raw line feeds
        // inside strings, so every line feed starts a line.
        std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
            text.insert(at + 1, "  ");
        const std::string name
            = Json(toStd(frameKeyText(keys[i]))).dump(-1, ' ', false, Json::error_handler_t::replace);
        std::printf("  %s: %s%s\n", name.c_str(), text.c_str(), i + 1 < keys.size() ? "," : "");
    }
    std::fputs("}\n", stdout);
    for (const QString &path : invalidTexts)
        std::fprintf(stderr, "tessary-cli: %s is not valid UTF-8; shown with U+FFFD\n", qPrintable(path));
    const StorageOpenReport &report = storage->openReport();
    if (!report.damaged.empty()) {
        std::fprintf(stderr, "tessary-cli: the data file is damaged; every entry that reads is shown\n");
        reportDamage(stderr, report);
    }
    return 0;
}

int verify(const QString &directory)
{
    const auto storage = openStore(directory, StoreAccess::ReadOnly, true);
    const StorageOpenReport &report = storage->openReport();
    std::printf("frames: %d\nlive entries: %d\ndeleted entries: %d\n", report.frames, report.liveEntries,
        report.deletedEntries);
    QStringList invalidTexts;
    for (const FrameKey &key : storage->frameKeys())
        findInvalidTexts(storage->readEntry(key).value_or(Json()), frameKeyText(key), invalidTexts);
    for (const QString &path : invalidTexts)
        std::printf("not valid UTF-8: %s\n", qPrintable(path));
    if (report.damaged.empty() && invalidTexts.isEmpty()) {
        std::printf("ok\n");
        return 0;
    }
    reportDamage(stdout, report);
    return 1;
}

// The whole file is checked before anything is written: at most MaximumImportBytes, JSON within
// the depth limit whose numbers the store holds exactly and whose objects hold each key once, an
// object whose every key and value the store can hold, and the entries of the app's controllers
// that convert. Errors name the key path.
Json checkedImport(const QString &file)
{
    posixfile::requireRegularFile(file);
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw GeneralError(QStringLiteral("cannot read %1: %2").arg(file, input.errorString()));
    if (input.size() > MaximumImportBytes)
        throw InvalidArgumentError(
            QStringLiteral("%1 is larger than %2 MiB; nothing was imported").arg(file).arg(MaximumImportBytes >> 20));
    // Read to the limit and no further, should the file grow in between.
    std::optional<Json> parsed;
    JsonParseError error;
    {
        const QByteArray text = input.read(MaximumImportBytes + 1);
        if (text.size() > MaximumImportBytes)
            throw InvalidArgumentError(QStringLiteral("%1 is larger than %2 MiB; nothing was imported")
                                           .arg(file)
                                           .arg(MaximumImportBytes >> 20));
        parsed = parseJson(text, JsonReadRules{true, true}, &error);
    }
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
    // The other controllers' entries must give their states, or the app would start without them.
    const auto converts = [&](const char *key, const auto &fromJson) {
        const auto entry = parsed->find(key);
        if (entry == parsed->end())
            return;
        try {
            fromJson(*entry);
        } catch (const Error &failure) {
            throw InvalidArgumentError(QStringLiteral("%1: %2").arg(QLatin1String(key), failure.message()));
        }
    };
    converts(LlmController::storeKey, LlmState::fromJson);
    converts(mcp::McpController::storageKey, mcp::McpState::fromJson);
    converts(ToolAccessController::StorageKey, ToolAccessState::fromJson);
    return std::move(*parsed);
}

QCoro::Task<> writeImport(StateStorage *storage, Json entries)
{
    std::vector<QCoro::Task<>> writes;
    const bool singleEntry = entries.contains(toStd(conversationentries::singleEntryKey));
    // Moved, not copied: an import is held once.
    for (auto &[key, value] : entries.items())
        writes.push_back(storage->write(toQString(key), std::move(value)));
    for (auto &writing : writes)
        co_await std::move(writing);
    // An import in the earlier one-entry layout of the conversations is converted like a store
    // found in it (once on disk: the store reads what is on disk).
    if (singleEntry) {
        ConversationController conversations(storage);
        co_await conversations.converted();
    }
    co_await storage->flush();
}

int import(const QString &file, const QString &directory)
{
    Json entries = checkedImport(file);
    const int count = int(entries.size());
    auto storage = openStore(directory, StoreAccess::ReadWrite);
    if (!storage->openReport().damagedCopyPath.isEmpty() && !storage->openReport().unfinishedWrite)
        std::fprintf(stderr, "tessary-cli: the store was damaged; the damaged file was kept in %s\n",
            qPrintable(storage->openReport().damagedCopyPath));
    blockUntilDone(writeImport(storage.get(), std::move(entries)));
    std::printf("imported %d entries\n", count);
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
