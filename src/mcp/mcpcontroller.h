#pragma once

// McpController: owns the configured MCP servers, one running McpClient per started server and
// each server's tools. Events: InitializeMcpServers (sent once by the constructor),
// StartMcpServers (the complete set of servers), ClearMcpServers, RetryMcpServer and
// RemoveMcpServer (one server). State: McpState, persisted
// under "McpController" as {"MCPServers": ...}. The first start runs on the next event-loop turn
// after construction. Clients that leave the state (replaced by a new
// start, dropped by a clear) are disconnected; close() disconnects the rest in order.

#include "mcp/mcpclient.h"
#include "mcp/mcpstate.h"

#include "base/statecontroller.h"
#include "base/statestore.h"

#include <QCoroTask>

namespace tessary::mcp {

struct InitializeMcpServers
{
};

struct StartMcpServers
{
    Json servers = Json::object(); // server name -> server JSON object, in configuration order
};

struct ClearMcpServers
{
};

// Starts one configured server again (a retry after its failure); the others keep running.
struct RetryMcpServer
{
    QString name;
};

// Forgets one configured server and stops it; the others keep running.
struct RemoveMcpServer
{
    QString name;
};

// Builds the transport a server configuration names, connects it, waits until it is ready,
// initializes it and lists its tools. On failure the transport is disconnected and the failure
// passed on.
QCoro::Task<McpClientPtr> createMcpClient(Json serverJson, McpClientSettings settings = {});

// The transport a configuration names, not yet connected: stdio for a command; for an "http..."
// URL the one its "transport" names, Streamable HTTP when it names none.
McpClientPtr makeMcpClient(const McpServerConfig &config, McpClientSettings settings = {});

// A connected and initialized client. An HTTP server without a named transport is asked in
// Streamable HTTP first; when it refuses that initialize with 400, 404 or 405 (a server of the
// older kind), the event-stream transport is used on the same URL. A failed client is
// disconnected before the failure is passed on.
QCoro::Task<McpClientPtr> openMcpClient(McpServerConfig config, McpClientSettings settings = {});

class McpController : public StateController<McpState>
{
    Q_OBJECT
public:
    static constexpr auto storageKey = "McpController";

    explicit McpController(StateStore *store, McpClientSettings settings = {}, QObject *parent = nullptr);
    ~McpController() override;

    // Disconnects every running client, in map order, one after another.
    QCoro::Task<> close();

private:
    QCoro::Task<> onInitialize(InitializeMcpServers event, Emitter emit);
    QCoro::Task<> onStart(StartMcpServers event, Emitter emit);
    QCoro::Task<> onClear(ClearMcpServers event, Emitter emit);
    QCoro::Task<> onRetry(RetryMcpServer event, Emitter emit);
    QCoro::Task<> onRemove(RemoveMcpServer event, Emitter emit);
    void disconnectDroppedClients();

    McpClientSettings m_settings;
    NamedMap<McpClientPtr> m_knownClients; // the clients of the last published state
};

} // namespace tessary::mcp
