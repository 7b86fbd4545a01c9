#pragma once

// McpController: owns the configured MCP servers, one running McpClient per started server and
// each server's tools. Events: InitializeMcpServers (sent once by the constructor),
// StartMcpServers (the complete set of servers), ClearMcpServers, RetryMcpServer and
// RemoveMcpServer (one server), SwitchMcpServer and SwitchMcpTool, RefreshMcpTools (a server's list changed), and with sign-in enabled SignInMcpServer, CancelMcpSignIn and
// SignOutMcpServer. State: McpState, persisted
// under "McpController" as {"MCPServers": ...}, with the switches in their own entry. The first start runs on the next event-loop turn
// after construction. Clients that leave the state (replaced by a new
// start, dropped by a clear) are disconnected; close() disconnects the rest in order.

#include "mcp/auth/oauthauthorizer.h"
#include "mcp/mcpclient.h"
#include "mcp/mcpstate.h"

#include "base/statecontroller.h"
#include "base/statestore.h"

#include <QCoroTask>

#include <map>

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

// Signs the user in to one configured HTTP server: starts it again with the sign-in page allowed
// to open (when the server asks for a sign-in; tokens kept from before may spare it). Its status
// is WaitingForBrowser while the page is open.
struct SignInMcpServer
{
    QString name;
};

// Stops a sign-in that waits for the browser; the server goes back to SignInRequired.
struct CancelMcpSignIn
{
    QString name;
};

// Forgets the server's tokens (revoked first where its authorization server offers that) and
// stops it: it waits in SignInRequired.
struct SignOutMcpServer
{
    QString name;
};

// The running server `name` said its tools changed: its list is read again and published (the
// next request to the model offers the new list). Sent by the controller itself.
struct RefreshMcpTools
{
    QString name;
};

// Switches one configured server off (stopped, its configuration kept, no tools offered) or on
// (started at once). Remembered across restarts.
struct SwitchMcpServer
{
    QString name;
    bool on = true;
};

// Switches one tool of a configured server off (never offered to the model, so a call naming it
// finds no such tool) or on. Remembered across restarts.
struct SwitchMcpTool
{
    QString server;
    QString tool;
    bool on = true;
};

// The tokens for the server at `url` were refused for good while it ran (a refused refresh):
// its servers stop and wait in SignInRequired. Sent by the controller itself.
struct McpSignInLost
{
    QString url;
};

// Builds the transport a server configuration names, connects it, waits until it is ready,
// initializes it and lists its tools. On failure the transport is disconnected and the failure
// passed on.
QCoro::Task<McpClientPtr> createMcpClient(Json serverJson, McpClientSettings settings = {});

// The transport a configuration names, not yet connected: stdio for a command; for an "http..."
// URL the one its "transport" names, Streamable HTTP when it names none. The configuration's own
// time limits take the place of those of `settings`.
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

    // Lets HTTP servers sign in (OAuth), with their tokens in this controller's store. `opener`
    // opens a sign-in page only for a SignInMcpServer, never for a start of the controller's own
    // accord: a server that demands a sign-in then waits in SignInRequired. Call before the
    // first event-loop turn after construction.
    void enableSignIn(BrowserOpener opener, OAuthSettings defaults = {});

private:
    QCoro::Task<> onSignIn(SignInMcpServer event, Emitter emit);
    QCoro::Task<> onCancelSignIn(CancelMcpSignIn event, Emitter emit);
    QCoro::Task<> onSignOut(SignOutMcpServer event, Emitter emit);
    QCoro::Task<> onSignInLost(McpSignInLost event, Emitter emit);
    // Starts one configured server again and puts it back in its place; `signIn` may open the
    // sign-in page.
    QCoro::Task<> restart(QString name, Emitter emit, std::shared_ptr<OAuthAuthorizer> signIn);
    // The authorizer of an HTTP server (one per URL and configured client, made on first use);
    // null without sign-in or for a stdio server.
    std::shared_ptr<OAuthAuthorizer> authorizerFor(const McpServerConfig &config);
    std::shared_ptr<OAuthAuthorizer> authorizerFor(const Json &serverJson);
    bool isSignedIn(const Json &serverJson) const;

    QCoro::Task<> onInitialize(InitializeMcpServers event, Emitter emit);
    QCoro::Task<> onStart(StartMcpServers event, Emitter emit);
    QCoro::Task<> onClear(ClearMcpServers event, Emitter emit);
    QCoro::Task<> onRetry(RetryMcpServer event, Emitter emit);
    QCoro::Task<> onRemove(RemoveMcpServer event, Emitter emit);
    QCoro::Task<> onSwitchServer(SwitchMcpServer event, Emitter emit);
    QCoro::Task<> onSwitchTool(SwitchMcpTool event, Emitter emit);
    QCoro::Task<> saveSwitches(McpSwitches switches);
    void disconnectDroppedClients();
    QCoro::Task<> onRefreshTools(RefreshMcpTools event, Emitter emit);

    McpClientSettings m_settings;
    NamedMap<McpClientPtr> m_knownClients; // the clients of the last published state

    struct SignIn
    {
        QString clientId;
        QString clientSecret;
        std::shared_ptr<OAuthAuthorizer> authorizer;
    };
    StateStore *m_store = nullptr;
    bool m_signInEnabled = false;
    std::shared_ptr<AuthStore> m_authStore;
    BrowserOpener m_opener;
    OAuthSettings m_oauthDefaults;
    std::map<QString, SignIn> m_signIns; // by server URL
};

} // namespace tessary::mcp
