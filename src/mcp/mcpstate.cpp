/*
 * Keeps each running server's tools in two lists, everything it listed and what the switches let
 * through, and answers lookups by tool name. Lookups search only the offered list, so a tool that
 * is switched off leads to no server or client. Only the configured servers pass through toJson
 * and fromJson.
 */
#include "mcpstate.h"

#include "base/errors.h"

namespace tessary::mcp {

std::vector<Json> McpState::allTools() const
{
    std::vector<Json> out;
    for (const auto &[server, list] : tools)
        out.insert(out.end(), list.begin(), list.end());
    return out;
}

// When two servers offer the same name, the earlier one in the map wins. A tool without a text
// name never matches.
QString McpState::serverForTool(const QString &toolName) const
{
    for (const auto &[server, list] : tools) {
        for (const Json &tool : list) {
            if (const auto name = readTextField(tool, "name"); name && *name == toolName)
                return server;
        }
    }
    return {};
}

McpClientPtr McpState::clientForTool(const QString &toolName) const
{
    for (const auto &[server, list] : tools) {
        for (const Json &tool : list) {
            if (const auto name = readTextField(tool, "name"); name && *name == toolName) {
                // The search ends at the first server offering the tool, even if it has no client;
                // later servers are not tried.
                const McpClientPtr *client = clients.find(server);
                return client ? *client : nullptr;
            }
        }
    }
    return nullptr;
}

std::vector<Json> McpState::offeredTools(const QString &server, const std::vector<Json> &listed, const McpSwitches &switches)
{
    std::vector<Json> out;
    for (const Json &tool : listed)
        if (switches.isToolOn(server, readTextField(tool, "name").value_or(QString())))
            out.push_back(tool);
    return out;
}

void McpState::setTools(const QString &server, std::vector<Json> listed)
{
    // Must run before the next line, which moves the list away. The switches are applied as they
    // stand now, so a later change to them needs another call to take effect here.
    tools.insert(server, offeredTools(server, listed, switches));
    listedTools.insert(server, std::move(listed));
}

// The server's configuration and status stay. An unknown name changes nothing.
void McpState::dropClient(const QString &server)
{
    clients.remove(server);
    tools.remove(server);
    listedTools.remove(server);
}

Json McpState::toJson(const McpState &state)
{
    Json out = Json::object();
    out["MCPServers"] = state.servers;
    return out;
}

McpState McpState::fromJson(const Json &object)
{
    McpState state;
    const auto it = object.find("MCPServers");
    if (it == object.end() || it->is_null())
        return state;
    if (!it->is_object())
        throw InvalidArgumentError(QStringLiteral("\"MCPServers\" must be an object"));
    // Every entry is checked before any is taken over; what each server object contains is not
    // looked at here.
    for (const auto &[name, server] : it->items()) {
        if (!server.is_object())
            throw InvalidArgumentError(QStringLiteral("the server \"%1\" must be an object").arg(toQString(name)));
    }
    state.servers = *it;
    return state;
}

} // namespace tessary::mcp
