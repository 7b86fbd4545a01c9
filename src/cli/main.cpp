#include "command.h"

#include "storage/passphrasesource.h"

#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <string>

namespace tessary::cli {

namespace {
std::map<std::string, Command> &commands()
{
    static std::map<std::string, Command> registered;
    return registered;
}

void printUsage(FILE *out)
{
    std::fputs("usage: tessary-cli <command> [options]\n\ncommands:\n", out);
    for (const auto &[name, command] : commands())
        std::fprintf(out, "  %s\n", command.usage);
}
} // namespace

void registerCommand(Command command)
{
    commands().emplace(command.name, std::move(command));
}

} // namespace tessary::cli

// The command-line client: the same core as the app, without the window.
int main(int argc, char *argv[])
{
    // Before anything can start a child: the passphrase setting never reaches one.
    tessary::takePassphraseSetting();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessary"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tessary"));

    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        tessary::cli::printUsage(stderr);
        return 2;
    }
    if (args.first() == QLatin1String("help") || args.first() == QLatin1String("--help")) {
        tessary::cli::printUsage(stdout);
        return 0;
    }
    const auto &commands = tessary::cli::commands();
    const auto it = commands.find(args.first().toStdString());
    if (it == commands.end()) {
        std::fprintf(stderr, "tessary-cli: unknown command '%s'\n", qPrintable(args.first()));
        tessary::cli::printUsage(stderr);
        return 2;
    }
    return it->second.run(args.mid(1));
}
