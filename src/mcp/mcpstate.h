#pragma once

// McpState: what the McpController publishes. The chat engine reads `tools` (offered to the
// model, in server order) and finds the client for a tool with clientForTool(); the settings
// screen reads isLoading, errorMessage, the configured servers and how each one's start went.

#include "mcp/mcpclient.h"
#include "mcp/mcpswitches.h"

#include "base/json.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace tessary::mcp {

// How far the start of a configured server got. In a namespace of its own so the meta-object
// system, and through it QML, knows the values. An HTTP server that demands a sign-in the user
// has not given waits in SignInRequired, and in WaitingForBrowser while the sign-in page is open.
namespace serverphases {
Q_NAMESPACE
enum class ServerPhase { Starting, Running, Failed, SignInRequired, WaitingForBrowser, Off };
Q_ENUM_NS(ServerPhase)
} // namespace serverphases
using serverphases::ServerPhase;

// A map from server name to V that keeps insertion order (configuration order).
template<typename V>
class NamedMap
{
public:
    using Entry = std::pair<QString, V>;

    bool contains(const QString &name) const { return find(name) != nullptr; }
    const V *find(const QString &name) const
    {
        for (const auto &entry : m_entries)
            if (entry.first == name)
                return &entry.second;
        return nullptr;
    }
    // Replaces the value of an existing name in place, else appends.
    void insert(QString name, V value)
    {
        for (auto &entry : m_entries)
            if (entry.first == name) {
                entry.second = std::move(value);
                return;
            }
        m_entries.emplace_back(std::move(name), std::move(value));
    }
    void remove(const QString &name)
    {
        std::erase_if(m_entries, [&](const Entry &entry) { return entry.first == name; });
    }
    QStringList names() const
    {
        QStringList out;
        for (const auto &entry : m_entries)
            out.append(entry.first);
        return out;
    }
    bool isEmpty() const { return m_entries.empty(); }
    int size() const { return int(m_entries.size()); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }
    bool operator==(const NamedMap &) const = default;

private:
    std::vector<Entry> m_entries;
};

// How the start of one configured server went. In SignInRequired, `error` holds why a sign-in
// failed, if one did.
struct ServerStatus
{
    using Phase = ServerPhase;
    Phase phase = Phase::Starting;
    QString error; // the failure's text when Failed
    bool signedIn = false; // tokens are kept for it: it can be signed out

    bool operator==(const ServerStatus &) const = default;
};

struct McpState
{
    bool isLoading = false;
    QString errorMessage; // empty when none
    Json servers = Json::object(); // server name -> server JSON object; the only persisted member
    NamedMap<McpClientPtr> clients; // servers that started and listed their tools (by identity)
    // Each running server's tools offered to the model, unchanged: those switched off are left out.
    NamedMap<std::vector<Json>> tools;
    NamedMap<std::vector<Json>> listedTools; // everything each running server listed, switched off or not
    McpSwitches switches; // persisted in an entry of its own by the controller
    // Every configured server's start (starting, running or failed with its reason), in
    // configuration order: a server that failed stays configured and listed.
    NamedMap<ServerStatus> statuses;

    // Every member takes part, servers included, so that clearing the configured servers is
    // always published and stored.
    bool operator==(const McpState &) const = default;

    // The tools of all running servers, in server order: what the model is offered.
    std::vector<Json> allTools() const;
    // The first server, in order, whose list holds a tool with this "name"; empty when none.
    QString serverForTool(const QString &toolName) const;
    // That server's client; null when no running server offers the tool.
    McpClientPtr clientForTool(const QString &toolName) const;

    // The tools of `listed` this server offers under `switches`.
    static std::vector<Json> offeredTools(const QString &server, const std::vector<Json> &listed, const McpSwitches &switches);
    // Puts a running server's listed tools in, with those it offers.
    void setTools(const QString &server, std::vector<Json> listed);
    // Takes a server's client and tools out.
    void dropClient(const QString &server);

    // {"MCPServers": servers}.
    static Json toJson(const McpState &state);
    // Servers from "MCPServers" (missing or null: none); everything else initial. Throws
    // InvalidArgumentError when it is not an object of objects.
    static McpState fromJson(const Json &object);
};

} // namespace tessary::mcp
