#pragma once

#include <QStringList>

namespace tessary::cli {

// The `tessary-cli mcp` actions that manage the servers configured in a store (list, enable,
// disable, import, export), as against those that talk to a server named on the command line.
bool isMcpManageAction(const QString &action);
// Runs one of them; `arguments` start with the action. Returns the exit code.
int mcpManage(const QStringList &arguments);

} // namespace tessary::cli
