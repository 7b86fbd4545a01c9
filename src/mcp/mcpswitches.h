#pragma once

// Which configured servers and tools the user switched off. Kept in the store as an entry of its
// own beside the server configurations, which stay as they are: a server or tool that is not
// listed here is on, so configurations stored before switches existed mean "everything on".

#include "base/json.h"

#include <QMap>
#include <QSet>
#include <QString>

namespace tessary::mcp {

struct McpSwitches
{
    static constexpr auto storageKey = "McpSwitches";

    QSet<QString> serversOff;
    QMap<QString, QSet<QString>> toolsOff; // server name -> its tools switched off

    bool operator==(const McpSwitches &) const = default;

    bool isServerOn(const QString &server) const { return !serversOff.contains(server); }
    bool isToolOn(const QString &server, const QString &tool) const { return !toolsOff.value(server).contains(tool); }
    void setServerOn(const QString &server, bool on);
    void setToolOn(const QString &server, const QString &tool, bool on);
    // Forgets the switches of a server that is no longer configured.
    void forget(const QString &server);

    // {"serversOff": [names, sorted], "toolsOff": {server: [tools, sorted]}}.
    Json toJson() const;
    // Anything unreadable reads as on.
    static McpSwitches fromJson(const Json &json);
};

} // namespace tessary::mcp
