// tessary-cli mcp list|enable|disable|import|export: the MCP servers configured in a store, as
// the app's settings manage them, without starting any of them.
//   tessary-cli mcp list [--dir DIR]
//   tessary-cli mcp enable|disable NAME [TOOL] [--dir DIR]
//   tessary-cli mcp import FILE|- [--set NAME=VALUE]... [--yes] [--dir DIR]
//   tessary-cli mcp export [--include-secrets] [--dir DIR]
// DIR defaults to the app's store directory; the app must not be running while a command writes
// (it holds the store's lock). import always shows what it would do first and changes nothing
// without --yes; each ${NAME} placeholder of the text needs a --set NAME=VALUE. export leaves the
// values of env variables and headers out (as placeholders) unless --include-secrets is given.

#include "mcpmanage.h"

#include "commandstore.h"
#include "optionvalue.h"

#include "mcp/auth/authhttp.h"
#include "mcp/mcpcontroller.h"
#include "mcp/mcpimport.h"
#include "mcp/mcpserverconfig.h"
#include "storage/storagelocation.h"
#include "storage/storefiles.h"

#include "base/blockingwait.h"
#include "base/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QUrl>

#include <cstdio>

namespace tessary::cli {

namespace {

using mcp::ImportedServer;

const char *const manageUsage = "usage: tessary-cli mcp list [--dir DIR]\n"
                                "       tessary-cli mcp enable|disable NAME [TOOL] [--dir DIR]\n"
                                "       tessary-cli mcp import FILE|- [--set NAME=VALUE]... [--yes] [--dir DIR]\n"
                                "       tessary-cli mcp export [--include-secrets] [--dir DIR]\n";

// Results go to standard output through here, so a list or an export can be piped, while err
// carries usage, failures and the closing word of an import. The length is passed to fwrite, so a
// percent sign in a server's name is printed as it stands.
void out(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void err(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

struct Options
{
    QString action;
    QStringList positionals;
    // Stays empty without --dir, and openStore takes empty to mean the app's own store.
    QString directory;
    // Placeholder names and their values from --set; a name given twice keeps the last value.
    QMap<QString, QString> values;
    bool yes = false;
    bool includeSecrets = false;
};

// Sorts the tokens into options and positionals first and checks the number of positionals for the
// action afterwards, so options may stand before, between or after them. An option that belongs to
// another action, such as --yes with list, matches no branch of its own and is refused as unknown.
Options parse(const QStringList &arguments)
{
    Options options;
    options.action = arguments.value(0);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &token = arguments.at(i);
        // optionValue moves the loop's own index onto the value, so the next turn starts behind
        // it. The value is taken whatever it looks like: in "--dir --yes" the directory is
        // "--yes".
        const auto value = [&] { return optionValue(arguments, i); };
        if (token == QLatin1String("--dir")) {
            options.directory = value();
        } else if (token == QLatin1String("--set") && options.action == QLatin1String("import")) {
            const QString pair = value();
            const qsizetype equals = pair.indexOf(QLatin1Char('='));
            // Refuses a missing equals sign (-1) as well as an empty name (0). Only the first one
            // splits: "TOKEN=a=b" gives TOKEN the value "a=b", and "TOKEN=" gives it an empty one.
            if (equals <= 0)
                throw InvalidArgumentError(QStringLiteral("--set wants NAME=VALUE"));
            options.values.insert(pair.left(equals), pair.mid(equals + 1));
        } else if (token == QLatin1String("--yes") && options.action == QLatin1String("import")) {
            options.yes = true;
        } else if (token == QLatin1String("--include-secrets") && options.action == QLatin1String("export")) {
            options.includeSecrets = true;
        } else if (token.startsWith(QLatin1String("--")) && token != QLatin1String("-")) {
            throw InvalidArgumentError(QStringLiteral("unknown option %1").arg(token));
        } else {
            // A lone "-" lands here too, which is how import is told to read standard input.
            options.positionals.append(token);
        }
    }
    const qsizetype count = options.positionals.size();
    const bool switching = options.action == QLatin1String("enable") || options.action == QLatin1String("disable");
    // "enable files" has one positional and switches the server, "enable files search" has two and
    // switches one tool, and "enable" alone fails. An unknown or empty action fits none of the
    // cases, so the callers can index the positionals without checking again.
    const bool fits = ((options.action == QLatin1String("list") || options.action == QLatin1String("export")) && count == 0)
        || (switching && (count == 1 || count == 2)) || (options.action == QLatin1String("import") && count == 1);
    if (!fits)
        throw InvalidArgumentError(QStringLiteral("wrong arguments for mcp %1").arg(options.action));
    return options;
}

// The store named on the command line keeps its key beside it and is made by an import when it
// does not exist yet; the app's store is only opened, never made. `mayBeMissing`: none (null)
// when there is no store to read.
std::unique_ptr<StateStorage> openStore(QString directory, bool writing, bool mayBeMissing = false)
{
    const bool named = !directory.isEmpty();
    if (!named)
        directory = defaultStorageDirectory();
    // The one place that answers null, and only for a reader that asked for it. A caller passing
    // mayBeMissing must test the result unless it opened the store for writing.
    if (!writing && mayBeMissing && !QFile::exists(StoreFiles::dataPath(directory)))
        return nullptr;
    // Create needs both a named directory and a writing caller; reading never makes a store, and
    // neither does leaving out --dir.
    return openCommandStore(directory, named, writing ? StoreAccess::ReadWrite : StoreAccess::ReadOnly,
                            named && writing ? MissingStore::Create : MissingStore::Refuse);
}

// A store without the entry counts as one with no servers, so the callers get an empty object and
// need no case of their own.
Json configuredServers(const StateStorage &storage)
{
    const std::optional<Json> entry = storage.read(QString::fromLatin1(mcp::McpController::storageKey));
    return entry ? mcp::McpState::fromJson(*entry).servers : Json::object();
}

// Without a stored entry the default switches apply, the same ones list shows and setSwitch starts
// from.
mcp::McpSwitches switchesIn(const StateStorage &storage)
{
    const std::optional<Json> entry = storage.read(QString::fromLatin1(mcp::McpSwitches::storageKey));
    return entry ? mcp::McpSwitches::fromJson(*entry) : mcp::McpSwitches{};
}

// Waits for the flush before closing, so a command reports success only after its write has gone
// through. Paths that wrote nothing close the store directly.
void finish(StateStorage &storage)
{
    blockUntilDone(storage.flush());
    storage.close();
}

// Where a server runs, without what may be secret: a program's arguments and an address's
// query and credentials are left out.
QString shownServer(const Json &server)
{
    // One entry that cannot be parsed becomes a remark in its own line instead of ending the whole
    // list or preview.
    try {
        const mcp::McpServerConfig config = mcp::McpServerConfig::fromJson(server);
        if (!config.command)
            return QStringLiteral("(no command)");
        return config.isHttp() ? mcp::shownAuthUrl(QUrl(*config.command)) : *config.command;
    } catch (const Error &) {
        return QStringLiteral("(unreadable configuration)");
    }
}

int list(const Options &options)
{
    auto storage = openStore(options.directory, false);
    const Json servers = configuredServers(*storage);
    const mcp::McpSwitches switches = switchesIn(*storage);
    // The servers and switches are held in local values by now, so the store need not stay open
    // while they are printed.
    storage->close();
    if (servers.empty()) {
        out(QStringLiteral("No MCP server is configured."));
        return 0;
    }
    for (auto it = servers.begin(); it != servers.end(); ++it) {
        const QString name = toQString(it.key());
        QString line = QStringLiteral("%1\t%2\t%3").arg(name, switches.isServerOn(name) ? QStringLiteral("on") : QStringLiteral("off"),
                                                          shownServer(it.value()));
        QStringList toolsOff(switches.toolsOff.value(name).begin(), switches.toolsOff.value(name).end());
        std::sort(toolsOff.begin(), toolsOff.end());
        if (!toolsOff.isEmpty())
            line += QStringLiteral("\ttools off: ") + toolsOff.join(QStringLiteral(", "));
        out(line);
    }
    return 0;
}

// Handles both enable and disable. The server's name must be configured, but a tool's name is
// recorded as typed, since no server is started that could tell which tools it has.
int setSwitch(const Options &options)
{
    // Anything but "enable" means off here; parse and mcpManage let no action but these two come
    // this far.
    const bool on = options.action == QLatin1String("enable");
    const QString name = options.positionals.at(0);
    auto storage = openStore(options.directory, true);
    if (!configuredServers(*storage).contains(toStd(name))) {
        storage->close();
        throw InvalidArgumentError(QStringLiteral("no MCP server is configured as %1").arg(name));
    }
    mcp::McpSwitches switches = switchesIn(*storage);
    // Kept to tell a real change from a repeated command: an equal result skips the write and adds
    // "(it already was)" to the message.
    const mcp::McpSwitches before = switches;
    if (options.positionals.size() == 2)
        switches.setToolOn(name, options.positionals.at(1), on);
    else
        switches.setServerOn(name, on);
    if (switches != before)
        blockUntilDone(storage->write(QString::fromLatin1(mcp::McpSwitches::storageKey), switches.toJson()));
    finish(*storage);
    const QString what = options.positionals.size() == 2 ? QStringLiteral("the tool %1 of %2").arg(options.positionals.at(1), name) : name;
    out(QStringLiteral("%1 is %2%3").arg(what, on ? QStringLiteral("on") : QStringLiteral("off"),
                                           switches == before ? QStringLiteral(" (it already was)") : QString()));
    return 0;
}

QByteArray readImport(const QString &source)
{
    QFile file;
    if (source == QLatin1String("-")) {
        if (!file.open(stdin, QIODevice::ReadOnly))
            throw InvalidArgumentError(QStringLiteral("the standard input cannot be read"));
    } else {
        // Standard input has no size to ask for beforehand, so this check is for files only, and
        // the bounded read at the end limits both.
        file.setFileName(source);
        // A file too large is refused by its size, before anything of it is read.
        if (QFileInfo(source).size() > mcp::mcpimport::maxBytes)
            throw InvalidArgumentError(
                QStringLiteral("%1 is larger than %2 KiB").arg(source).arg(mcp::mcpimport::maxBytes / 1024));
        if (!file.open(QIODevice::ReadOnly))
            throw InvalidArgumentError(QStringLiteral("%1 cannot be read").arg(source));
    }
    // One byte more than allowed tells a text too large from one just large enough.
    return file.read(mcp::mcpimport::maxBytes + 1);
}

// Reads the text, previews it against the configured servers and prints the outcome for each. Only
// when nothing is refused, --yes is given and apply succeeds is the new list written; each earlier
// way out closes the store and leaves its servers as they were.
int import(const Options &options)
{
    const QByteArray text = readImport(options.positionals.at(0));
    // Without --yes the store is opened for reading and may be null when none exists, so a preview
    // works before there is a store and does not make one.
    auto storage = openStore(options.directory, options.yes, true);
    const Json existing = storage ? configuredServers(*storage) : Json::object();
    const auto closeStore = [&storage] {
        if (storage)
            storage->close();
    };
    const mcp::ImportPreview preview = mcp::mcpimport::preview(text, existing);
    if (!preview.error.isEmpty()) {
        closeStore();
        err(QStringLiteral("Nothing imported: ") + preview.error);
        return 1;
    }
    for (const ImportedServer &server : preview.servers) {
        switch (server.outcome) {
        case ImportedServer::Outcome::New:
            out(QStringLiteral("new\t%1\t%2").arg(server.name, shownServer(server.server)));
            break;
        case ImportedServer::Outcome::Replaces:
            out(QStringLiteral("replaces\t%1\t%2\t(its tool grants no longer apply)").arg(server.name, shownServer(server.server)));
            break;
        case ImportedServer::Outcome::Refused:
            out(QStringLiteral("refused\t%1\t%2").arg(server.name, server.reason));
            break;
        }
    }
    for (const QString &note : preview.notes)
        out(QStringLiteral("note: ") + note);
    // Only a value that is not empty is marked as given, so "--set TOKEN=" still shows TOKEN
    // without the mark.
    for (const QString &placeholder : preview.placeholders())
        out(QStringLiteral("to fill in: %1%2").arg(placeholder, options.values.value(placeholder).isEmpty() ? QString() : QStringLiteral(" (given)")));
    if (!preview.canApply()) {
        closeStore();
        err(QStringLiteral("Nothing imported: a refused server must be mended or taken out of the text first."));
        return 1;
    }
    // From here on the store was opened for writing and is not null, so the code below uses it
    // without a test. A preview alone counts as success and returns 0.
    if (!options.yes) {
        closeStore();
        err(QStringLiteral("Nothing changed yet: run again with --yes to import."));
        return 0;
    }
    Json servers;
    try {
        servers = mcp::mcpimport::apply(preview, options.values, existing);
    } catch (const Error &e) {
        closeStore();
        // The hint about --set hangs on the opening words of the message from apply; if that
        // wording changes, the hint silently disappears.
        err(QStringLiteral("Nothing imported: %1%2").arg(e.message(), e.message().startsWith(QLatin1String("Fill in"))
                                                                           ? QStringLiteral(" (with --set NAME=VALUE)")
                                                                           : QString()));
        return 1;
    }
    // The entry is read again in full because configuredServers hands back only its servers;
    // writing just those would lose whatever else is stored under the key. A value that is no
    // object gives way to an empty one, so that the member can be set.
    Json entry = storage->read(QString::fromLatin1(mcp::McpController::storageKey)).value_or(Json::object());
    if (!entry.is_object())
        entry = Json::object();
    entry["MCPServers"] = std::move(servers);
    blockUntilDone(storage->write(QString::fromLatin1(mcp::McpController::storageKey), std::move(entry)));
    finish(*storage);
    err(QStringLiteral("Imported %1 server(s).").arg(preview.servers.size()));
    return 0;
}

// Whether secret values are written out or replaced by placeholders is decided by the flag handed
// on here, which is false unless --include-secrets was given.
int exportServers(const Options &options)
{
    auto storage = openStore(options.directory, false);
    const Json servers = configuredServers(*storage);
    storage->close();
    out(indentedJson(mcp::mcpimport::exportServers(servers, options.includeSecrets)));
    return 0;
}

} // namespace

// These names must agree with the ones parse accepts and mcpManage dispatches. One added only here
// would be answered with the usage text.
bool isMcpManageAction(const QString &action)
{
    static const QStringList actions{QStringLiteral("list"), QStringLiteral("enable"), QStringLiteral("disable"),
        QStringLiteral("import"), QStringLiteral("export")};
    return actions.contains(action);
}

// Exit code 2 means the command line was not understood and comes with the usage text; 1 means the
// action itself failed.
int mcpManage(const QStringList &arguments)
{
    Options options;
    try {
        options = parse(arguments);
    } catch (const Error &e) {
        err(e.text());
        std::fputs(manageUsage, stderr);
        return 2;
    }
    try {
        if (options.action == QLatin1String("list"))
            return list(options);
        if (options.action == QLatin1String("import"))
            return import(options);
        if (options.action == QLatin1String("export"))
            return exportServers(options);
        // What is left is enable or disable. A new action needs its own branch above, or it would
        // end up here and switch a server off.
        return setSwitch(options);
    } catch (const Error &e) {
        err(QStringLiteral("tessary-cli mcp: ") + e.text());
        return 1;
    }
}

} // namespace tessary::cli
