// tessary-cli access: the tool access grants and server rules kept in a store.
//   tessary-cli access list [--dir DIR]
//   tessary-cli access revoke SERVER [TOOL] [--dir DIR]
//   tessary-cli access revoke-all [--dir DIR]
// DIR defaults to the app's store directory. list only reads (read-only, safe while the app
// runs); revoke and revoke-all write, so not while the app runs (it holds the store's lock).
// A store named with --dir takes its passphrase from TESSARY_STORAGE_PASSPHRASE or the key file
// beside it, as `tessary-cli chat --dir` made it.

#include "command.h"
#include "commandstore.h"

#include "base/blockingwait.h"
#include "base/errors.h"
#include "chat/toolaccess.h"
#include "storage/storagelocation.h"

#include <QDateTime>

#include <cstdio>

namespace tessary::cli {

namespace {

const char *const usageText = "usage: tessary-cli access list [--dir DIR]\n"
                              "       tessary-cli access revoke SERVER [TOOL] [--dir DIR]\n"
                              "       tessary-cli access revoke-all [--dir DIR]\n";

void print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
}

QString shownTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

// One line a rule or grant: what, server, tool, scope, since when, and the server's identity
// it was given for.
void list(const ToolAccessState &state)
{
    if (state.rules.empty() && state.grants.empty()) {
        print(QStringLiteral("No tool access granted: every tool call is asked.\n"));
        return;
    }
    for (const ServerRule &rule : state.rules)
        print(QStringLiteral("rule\t%1\t*\t%2\tset %3\t%4\n")
                  .arg(rule.server, ruleText(rule), shownTime(rule.setAtMs), rule.serverIdentity));
    for (const ToolGrant &grant : state.grants) {
        const QString scope = grant.scope == GrantScope::Always ? scopeText(grant.scope)
                                                                : QStringLiteral("conversation %1").arg(grant.conversation);
        print(QStringLiteral("grant\t%1\t%2\t%3\tgranted %4\t%5\n")
                  .arg(grant.server, grant.tool, scope, shownTime(grant.grantedAtMs), grant.serverIdentity));
    }
}

int run(const QStringList &arguments)
{
    QStringList positionals;
    QString directory;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--dir") && i + 1 < arguments.size())
            directory = arguments[++i];
        else
            positionals << arguments[i];
    }
    const QString action = positionals.value(0);
    const bool known = (action == QLatin1String("list") && positionals.size() == 1)
                       || (action == QLatin1String("revoke") && (positionals.size() == 2 || positionals.size() == 3))
                       || (action == QLatin1String("revoke-all") && positionals.size() == 1);
    if (!known) {
        std::fputs(usageText, stderr);
        return 2;
    }
    const bool named = !directory.isEmpty();
    if (!named)
        directory = defaultStorageDirectory();
    int exitCode = 0;
    try {
        const bool listing = action == QLatin1String("list");
        auto storage = openCommandStore(directory, named, listing ? StoreAccess::ReadOnly : StoreAccess::ReadWrite);
        if (listing) {
            // Read only: listing writes nothing, and a damaged entry is reported, not set aside.
            const std::optional<Json> entry = storage->read(QLatin1String(ToolAccessController::StorageKey));
            list(entry ? ToolAccessState::fromJson(*entry) : ToolAccessState{});
            storage->close();
            return 0;
        }
        {
            ToolAccessController access(storage.get());
            const ToolAccessState before = access.state();
            if (action == QLatin1String("revoke")) {
                const std::optional<QString> tool = positionals.size() == 3 ? std::optional(positionals[2]) : std::nullopt;
                access.send(RevokeToolAccess{positionals[1], tool});
            } else {
                access.send(RevokeAllToolAccess{});
            }
            const auto grants = before.grants.size() - access.state().grants.size();
            const auto rules = before.rules.size() - access.state().rules.size();
            if (grants == 0 && rules == 0) {
                std::fputs("tessary-cli access: nothing to revoke\n", stderr);
                exitCode = 1;
            } else {
                print(QStringLiteral("revoked %1 grant(s) and %2 rule(s)\n").arg(grants).arg(rules));
            }
        }
        blockUntilDone(storage->flush());
        storage->close();
    } catch (const Error &error) {
        std::fprintf(stderr, "tessary-cli access: %s\n", qPrintable(error.text()));
        return 1;
    }
    return exitCode;
}

} // namespace

} // namespace tessary::cli

TESSARY_CLI_COMMAND(Access, "access", "access list|revoke SERVER [TOOL]|revoke-all [--dir DIR]   tool access grants and rules in a store",
                    tessary::cli::run)
