#pragma once

// Opening a sign-in page with the command the BROWSER setting names, as command-line tools do:
// a list of commands separated by ':', of which the first is used; "%s" in it stands for the
// address, which is otherwise appended. The command is split at spaces and run directly, never
// through a shell, so the address is one argument whatever it holds.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tessary::mcp {

struct BrowserCommand
{
    QString program;
    QStringList arguments;
};

// Nullopt when the setting names no command.
std::optional<BrowserCommand> browserCommand(const QString &setting, const QUrl &url);
// Starts the command without waiting for it; false when it could not be started.
bool launchBrowser(const BrowserCommand &command);

} // namespace tessary::mcp
