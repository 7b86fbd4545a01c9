/*
 * Keeps the application's MCP servers running as one state that others observe: which servers are
 * configured, their clients, tools, switches and phases. Events arrive at handler coroutines,
 * which copy the current state, change the copy and emit it; after each wait they read the state
 * again, because other handlers may have run. Nearly every start goes through the same chain, from
 * building a transport through initialize to the tool list, and ends in an outcome record instead
 * of an exception. Handlers stop a client by leaving it out of the emitted state: the state change
 * itself triggers the disconnect. An error text is emitted and then cleared by a second emission,
 * so it acts as a notice and does not stay in the state.
 */
#include "mcpcontroller.h"

#include "mcp/httpreply.h"
#include "mcp/ssetransport.h"
#include "mcp/stdiotransport.h"
#include "mcp/streamablehttptransport.h"

#include "base/errors.h"

#include <QLoggingCategory>
#include <QPointer>

#include <memory>

namespace tessary::mcp {

Q_LOGGING_CATEGORY(lcMcpController, "tessary.mcp.controller")

McpClientPtr makeMcpClient(const McpServerConfig &config, McpClientSettings settings)
{
    // The settings are this function's own copy, so a server's limits do not reach other clients.
    // With timeoutSeconds 5 and toolTimeoutSeconds 120, a tool call waits 120 s and every other
    // request 5 s.
    if (config.timeoutSeconds)
        settings.requestTimeout = std::chrono::seconds(*config.timeoutSeconds);
    // Without a tool limit of its own the server keeps the callTimeout passed in; when that is
    // unset too, tool calls wait under requestTimeout.
    if (config.toolTimeoutSeconds)
        settings.callTimeout = std::chrono::seconds(*config.toolTimeoutSeconds);
    McpClient *client = nullptr;
    // An HTTP server that names no transport compares unequal to "sse" and so gets Streamable HTTP
    // first; openMcpClient() builds its fallback on that.
    if (!config.isHttp())
        client = new StdioTransport(config, settings);
    else if (config.transport == QLatin1String(McpServerConfig::sse))
        client = new SseTransport(config, settings);
    else
        client = new StreamableHttpTransport(config, settings);
    // The last holder may let go from inside one of the client's own callbacks.
    return McpClientPtr(client, [](McpClient *c) { c->deleteLater(); });
}

namespace {

// Connects and initializes; on failure disconnects and passes the failure on.
QCoro::Task<> start(McpClientPtr client)
{
    // A coroutine cannot co_await inside a catch block, so the failure is stored and the
    // disconnect runs after the handler. The same pattern returns in the functions below.
    std::exception_ptr failure;
    try {
        // The order matters: an event stream learns its message endpoint while waitUntilReady()
        // runs, and initialize needs that endpoint to be sent.
        co_await client->connect();
        co_await client->waitUntilReady();
        co_await client->initialize();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await client->disconnect(); // a server that failed its start is not left running
        std::rethrow_exception(failure);
    }
}

// How a server that speaks only the older event-stream transport refused a Streamable HTTP
// initialize; empty for any other failure.
QString olderServerRefusal(const std::exception_ptr &failure)
{
    // Rethrowing is how the type behind an exception_ptr is examined; nothing leaves this
    // function, since the last handler takes whatever is not an McpHttpError.
    try {
        std::rethrow_exception(failure);
    } catch (const McpHttpError &e) {
        // An empty message counts as no refusal for the caller, even with one of these three
        // statuses.
        return e.status() == 400 || e.status() == 404 || e.status() == 405 ? e.message() : QString();
    } catch (...) {
        return {};
    }
}

} // namespace

// Returns a client that is connected and initialized, or throws. A server configured without a
// transport gets a second attempt as an event stream when its first answer was 400, 404 or 405; a
// configured transport is taken at its word and tried once.
QCoro::Task<McpClientPtr> openMcpClient(McpServerConfig config, McpClientSettings settings)
{
    McpClientPtr client = makeMcpClient(config, settings);
    std::exception_ptr failure;
    try {
        co_await start(client);
        co_return client;
    } catch (...) {
        failure = std::current_exception();
    }
    // A stdio server or one with an explicit transport yields an empty refusal here, so its first
    // failure goes to the caller unchanged.
    const QString refusal = config.isHttp() && !config.transport ? olderServerRefusal(failure) : QString();
    if (refusal.isEmpty())
        std::rethrow_exception(failure);
    qCInfo(lcMcpController).noquote() << refusal << "- trying the event-stream transport";
    // Naming the transport in this local copy makes makeMcpClient() choose SseTransport. The first
    // client was already disconnected by start(), so it can be replaced.
    config.transport = QString::fromLatin1(McpServerConfig::sse);
    client = makeMcpClient(config, settings);
    try {
        co_await start(client);
        co_return client;
    } catch (const Error &e) {
        // Both reasons are kept, because either attempt may be the one the user has to repair. A
        // refusal "A" followed by the stream error "B" reads "A; as an event stream: B".
        failure = std::make_exception_ptr(GeneralError(QStringLiteral("%1; as an event stream: %2").arg(refusal, e.message())));
    }
    std::rethrow_exception(failure);
}

// A server whose tools/list request throws counts as failed and is disconnected here. The list
// itself is not returned: startOne() asks again and reads that answer, including an error member
// in it.
QCoro::Task<McpClientPtr> createMcpClient(Json serverJson, McpClientSettings settings)
{
    McpClientPtr client = co_await openMcpClient(McpServerConfig::fromJson(serverJson), settings);
    std::exception_ptr failure;
    try {
        co_await client->listTools();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await client->disconnect();
        std::rethrow_exception(failure);
    }
    co_return client;
}

namespace {

// The tools of a tools/list response, one JSON object each; throws when there are none to read.
std::vector<Json> toolsOf(const JsonRpcMessage &response)
{
    const Json &result = response.result;
    // The iterator is dereferenced below only after the checks have shown that the result is an
    // object, holds "tools" and that this is an array.
    const auto list = result.is_object() ? result.find("tools") : result.end();
    if (!result.is_object() || list == result.end() || !list->is_array()) {
        // The server's own error text is preferred to the general complaint about a missing list,
        // as it usually says more.
        if (response.error && response.error->message)
            throw GeneralError(QStringLiteral("tools/list failed: ") + *response.error->message);
        throw BadStateError(QStringLiteral("The tools/list result holds no \"tools\" list"));
    }
    std::vector<Json> tools;
    for (const Json &tool : *list) {
        // One malformed entry rejects the whole list, so callers never hold a partly read one.
        if (!tool.is_object())
            throw BadStateError(QStringLiteral("A tool in the tools/list result is not a JSON object"));
        tools.push_back(tool);
    }
    return tools;
}

// What one start produced. It is held by shared_ptr because startOne() fills it while the handler
// that reads it is suspended. A set client means success; otherwise the flags and the error say
// why there is none.
struct StartOutcome
{
    QString name;
    bool skipped = false;
    McpClientPtr client;
    // As the server listed them, before the user's switches are applied.
    std::vector<Json> tools;
    QString error;
    bool signInRequired = false; // the server wants a sign-in that was not (or could not be) given
    bool cancelled = false;
    bool toolListCut = false;
    bool off = false; // switched off: not started
};

// Runs one start to its end and records the result; failures of the start become fields of the
// outcome and are not thrown on. onStart() depends on this, since its countdown comes after this
// call and an escaping exception would skip it.
QCoro::Task<> startOne(Json serverJson, McpClientSettings settings, std::shared_ptr<StartOutcome> outcome)
{
    try {
        McpClientPtr client = co_await createMcpClient(std::move(serverJson), settings);
        std::exception_ptr failure;
        try {
            // The client is stored last, after its tools were read, so an outcome with a client
            // also has a valid tool list.
            outcome->tools = toolsOf(co_await client->listTools());
            outcome->toolListCut = client->toolListCut();
            outcome->client = client;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await client->disconnect();
            std::rethrow_exception(failure);
        }
    } catch (const SignInRequiredError &) {
        // The specific handlers stand before the general one because a sign-in refusal and a
        // cancellation lead to other phases or messages than an ordinary failure.
        outcome->signInRequired = true;
        outcome->error = QLatin1String(SignInRequiredError::headline);
    } catch (const CancelledError &e) {
        outcome->cancelled = true;
        outcome->error = e.text();
    } catch (...) {
        outcome->error = errorText(std::current_exception());
    }
}

// How a start went, as the status of its server.
ServerStatus statusOf(const StartOutcome &outcome, bool signedIn)
{
    if (outcome.client)
        return ServerStatus{ServerStatus::Phase::Running, {}, signedIn};
    // The bare headline says no more than the phase does, so it is left out. Another text, such as
    // the reason a begun sign-in failed, is kept and shown with the phase.
    if (outcome.signInRequired)
        return ServerStatus{ServerStatus::Phase::SignInRequired,
            outcome.error == QLatin1String(SignInRequiredError::headline) ? QString() : outcome.error, signedIn};
    return ServerStatus{ServerStatus::Phase::Failed, outcome.error, signedIn};
}

// Works on a copy and leaves the other fields alone. Callers emit an error with it and then an
// empty text, so observers see the error once and it does not linger.
McpState withStatus(McpState state, bool loading, QString error)
{
    state.isLoading = loading;
    state.errorMessage = std::move(error);
    return state;
}

} // namespace

McpController::McpController(StateStore *store, McpClientSettings settings, QObject *parent)
    : StateController<McpState>(McpState{}, parent)
    , m_settings(settings)
    , m_store(store)
{
    persistIn(store, QString::fromLatin1(storageKey), &McpState::toJson, &McpState::fromJson);
    // The switches have a storage key of their own and are laid over the state as it stands after
    // persistIn(); doing this earlier would let that restore replace them. Without a store nothing
    // is read.
    if (const auto switches = store ? store->read(QString::fromLatin1(McpSwitches::storageKey)) : std::nullopt) {
        McpState restored = state();
        restored.switches = McpSwitches::fromJson(*switches);
        restoreState(std::move(restored));
    }
    // This one connection is what stops clients: handlers just emit a state without them. Code
    // that replaces the client map needs no disconnect of its own.
    QObject::connect(this, &StateControllerBase::stateChanged, this, &McpController::disconnectDroppedClients);
    // Events are taken by value because the handlers are coroutines: the copy lives in the
    // coroutine's frame, while a reference could be gone after the first wait.
    on<InitializeMcpServers>([this](InitializeMcpServers event, Emitter emit) { return onInitialize(event, emit); });
    on<StartMcpServers>([this](StartMcpServers event, Emitter emit) { return onStart(std::move(event), emit); });
    on<ClearMcpServers>([this](ClearMcpServers event, Emitter emit) { return onClear(event, emit); });
    on<RetryMcpServer>([this](RetryMcpServer event, Emitter emit) { return onRetry(std::move(event), emit); });
    on<RemoveMcpServer>([this](RemoveMcpServer event, Emitter emit) { return onRemove(std::move(event), emit); });
    on<SignInMcpServer>([this](SignInMcpServer event, Emitter emit) { return onSignIn(std::move(event), emit); });
    on<CancelMcpSignIn>([this](CancelMcpSignIn event, Emitter emit) { return onCancelSignIn(std::move(event), emit); });
    on<SignOutMcpServer>([this](SignOutMcpServer event, Emitter emit) { return onSignOut(std::move(event), emit); });
    on<SwitchMcpServer>([this](SwitchMcpServer event, Emitter emit) { return onSwitchServer(std::move(event), emit); });
    on<SwitchMcpTool>([this](SwitchMcpTool event, Emitter emit) { return onSwitchTool(std::move(event), emit); });
    on<McpSignInLost>([this](McpSignInLost event, Emitter emit) { return onSignInLost(std::move(event), emit); });
    on<RefreshMcpTools>([this](RefreshMcpTools event, Emitter emit) { return onRefreshTools(std::move(event), emit); });
    // On the next turn of the event loop, so that whoever created the controller sees every
    // state of the first start.
    QMetaObject::invokeMethod(this, [this] { send(InitializeMcpServers{}); }, Qt::QueuedConnection);
}

McpController::~McpController() = default;

QCoro::Task<> McpController::onInitialize(InitializeMcpServers, Emitter emit)
{
    emit(withStatus(emit.state(), true, {}));
    // With nothing configured the loading state ends here, since no StartMcpServers follows that
    // would end it.
    if (emit.state().servers.empty()) {
        emit(withStatus(emit.state(), false, QStringLiteral("No MCP server found")));
        emit(withStatus(emit.state(), false, {}));
        co_return;
    }
    // The start publishes its own progress and ends the loading state when it is done.
    send(StartMcpServers{emit.state().servers});
}

QCoro::Task<> McpController::onStart(StartMcpServers event, Emitter emit)
{
    try {
        McpState starting = withStatus(emit.state(), true, {});
        const NamedMap<McpClientPtr> running = starting.clients;
        starting.clients = {};
        starting.tools = {};
        starting.listedTools = {};
        // What was asked for is kept whatever its start gives: a server that fails stays
        // configured, with its reason, to be retried, edited or removed.
        starting.servers = event.servers;
        starting.statuses = {};
        for (const auto &[name, serverJson] : event.servers.items()) {
            const QString server = toQString(name);
            const bool on = starting.switches.isServerOn(server);
            starting.statuses.insert(server, ServerStatus{on ? ServerStatus::Phase::Starting : ServerStatus::Phase::Off});
        }
        // Switches of servers no longer configured would otherwise wait for a new one of that name.
        const McpSwitches switchesBefore = starting.switches;
        // The names come from the copy taken before the loop, because forget() changes the
        // switches being walked. With switches for "a" and "b" and only "b" configured, those of
        // "a" are forgotten.
        for (const QString &server : QStringList(switchesBefore.serversOff.begin(), switchesBefore.serversOff.end())
                 + switchesBefore.toolsOff.keys())
            if (!event.servers.contains(toStd(server)))
                starting.switches.forget(server);
        // This state has no clients, so those of the previous start are disconnected as it is
        // published. The phases Starting and Off are visible before the first server answers.
        emit(starting);
        if (starting.switches != switchesBefore)
            co_await saveSwitches(starting.switches);

        // Every server starts at once; results are taken in configuration order.
        std::vector<std::shared_ptr<StartOutcome>> outcomes;
        auto remaining = std::make_shared<int>(0);
        OneShot<Unit> allDone;
        for (const auto &[name, serverJson] : event.servers.items()) {
            auto outcome = std::make_shared<StartOutcome>();
            outcome->name = toQString(name);
            outcome->skipped = running.contains(outcome->name) && emit.state().clients.contains(outcome->name);
            outcome->off = !emit.state().switches.isServerOn(outcome->name);
            outcomes.push_back(outcome);
            if (outcome->skipped || outcome->off)
                continue;
            ++*remaining;
            // The lambda captures nothing and gets everything as parameters: it is a temporary
            // that is gone after this statement, while its coroutine runs on with the parameters
            // stored in its own frame.
            [](Json json, McpClientSettings settings, std::shared_ptr<StartOutcome> out, std::shared_ptr<int> left,
               OneShot<Unit> done) -> QCoro::Task<> {
                co_await startOne(std::move(json), settings, std::move(out));
                if (--*left == 0)
                    done.setValue(Unit{});
            }(serverJson, m_settings, outcome, remaining, allDone);
        }
        // The controller may be destroyed while the servers start, so it is watched before the
        // wait and checked before any member is touched again.
        QPointer<McpController> self(this);
        // With every server off or skipped nobody would complete allDone, and waiting for it would
        // never end.
        if (*remaining > 0)
            co_await allDone.wait();
        if (!self)
            co_return; // nothing left to publish to

        NamedMap<McpClientPtr> newClients;
        NamedMap<std::vector<Json>> newTools;
        NamedMap<ServerStatus> statuses;
        NamedMap<QString> errors;
        bool anyStarted = false;
        for (const auto &outcome : outcomes) {
            if (outcome->skipped)
                continue;
            // The switch is read again from the current state, because the user may have changed
            // it during the wait; the flag taken before the start covers a server switched on
            // meanwhile, which was not started here.
            if (outcome->off || !emit.state().switches.isServerOn(outcome->name)) {
                // Switched off while it started: it is not kept running.
                if (outcome->client)
                    [](McpClientPtr dropped) -> QCoro::Task<> { co_await dropped->disconnect(); }(outcome->client);
                statuses.insert(outcome->name, ServerStatus{ServerStatus::Phase::Off});
                continue;
            }
            // Set for a failed attempt too: it tells "nothing could be started" from "everything
            // is switched off" below.
            anyStarted = true;
            // Asked after the start, which may itself have gained or lost the sign-in.
            const bool signedIn = isSignedIn(event.servers[toStd(outcome->name)]);
            statuses.insert(outcome->name, statusOf(*outcome, signedIn));
            if (!outcome->client) {
                errors.insert(outcome->name, outcome->error);
                continue;
            }
            newClients.insert(outcome->name, outcome->client);
            newTools.insert(outcome->name, outcome->tools);
            // The server runs and its tools are offered, yet the cut is reported among the errors
            // so that missing tools have an explanation.
            if (outcome->toolListCut)
                errors.insert(outcome->name, QStringLiteral("its tool list was cut after %1 pages; later tools are not offered")
                                                 .arg(McpClient::maxToolPages));
        }
        // Every server's failure is in the summary, also when no server after it started.
        if (!errors.isEmpty()) {
            QStringList lines;
            for (const auto &[server, text] : errors)
                lines.append(server + QStringLiteral(": ") + text);
            // Published while loading is still on. The states emitted below replace or clear the
            // text, so this emission is the one that carries the details.
            McpState summary = emit.state();
            summary.errorMessage = lines.join(QLatin1Char('\n'));
            summary.statuses = statuses;
            emit(summary);
        }

        if (newClients.isEmpty()) {
            // Every server switched off is no failure.
            McpState none = withStatus(emit.state(), false, anyStarted ? QStringLiteral("No MCP client found") : QString());
            none.statuses = statuses;
            emit(none);
            emit(withStatus(emit.state(), false, {}));
            co_return;
        }
        // Based on the current state and not on the one from before the wait, so that switches
        // changed meanwhile are kept.
        McpState started = emit.state();
        started.servers = event.servers;
        started.clients = std::move(newClients);
        started.tools = {};
        started.listedTools = {};
        // setTools() applies those switches to the full list, so a tool switched off during the
        // start is not offered.
        for (const auto &[server, listed] : newTools)
            started.setTools(server, listed);
        started.statuses = std::move(statuses);
        emit(started);
        emit(withStatus(emit.state(), false, {}));
    } catch (...) {
        emit(withStatus(emit.state(), emit.state().isLoading, QStringLiteral("servers initialization failed")));
        emit(withStatus(emit.state(), false, {}));
    }
}

QCoro::Task<> McpController::onClear(ClearMcpServers, Emitter emit)
{
    // The switches stay: servers brought back (an undone clear) keep theirs.
    McpState cleared;
    cleared.switches = emit.state().switches;
    // Everything but the switches is back at its default; the clients missing from this state are
    // disconnected by disconnectDroppedClients().
    emit(cleared);
    co_return;
}

QCoro::Task<> McpController::onRetry(RetryMcpServer event, Emitter emit)
{
    // Without an authorizer no browser opener is set for this start, so a plain retry does not
    // itself ask for the sign-in page.
    co_await restart(std::move(event.name), emit, nullptr);
}

// Replaces one server's client while the others keep running. The old client is dropped first, the
// new one is started, and its result enters the state only if the server's configuration is
// unchanged and it is still switched on. `signIn` is null for a plain restart; otherwise the
// browser may be opened during this start.
QCoro::Task<> McpController::restart(QString name, Emitter emit, std::shared_ptr<OAuthAuthorizer> signIn)
{
    const std::string key = toStd(name);
    const McpClientSettings settings = m_settings;
    if (!emit.state().servers.contains(key))
        co_return;
    // Kept as a copy to compare with after the start: an edit under the same name must make this
    // result void.
    const Json serverJson = emit.state().servers[key];
    if (!emit.state().switches.isServerOn(name))
        co_return; // switched off: it starts when switched on
    McpState starting = emit.state();
    starting.dropClient(name);
    // The pointer leads into the map changed on the next line; it is read while the arguments are
    // built, before insert() runs, and must not be used afterwards.
    const ServerStatus *before = starting.statuses.find(name);
    starting.statuses.insert(name, ServerStatus{ServerStatus::Phase::Starting, {}, before && before->signedIn});
    emit(starting);

    // While the sign-in page is open the server waits for the browser, and a sign-in that began
    // and failed leaves it waiting for the next one.
    QObject watch;
    // The handler below holds this by reference. Both it and `watch` live in the coroutine's
    // frame, and destroying `watch` at the end cuts the connections, so no signal reaches a
    // finished restart.
    bool began = false;
    if (signIn) {
        const auto phase = [emit, name](ServerStatus::Phase to) {
            emit.inPlace([&](McpState &state) {
                // A server removed meanwhile has no status, and none is added for it.
                if (const ServerStatus *status = state.statuses.find(name))
                    state.statuses.insert(name, ServerStatus{to, {}, status->signedIn});
            });
        };
        QObject::connect(signIn.get(), &OAuthAuthorizer::signInStarted, &watch, [phase, &began] {
            began = true;
            phase(ServerStatus::Phase::WaitingForBrowser);
        });
        QObject::connect(signIn.get(), &OAuthAuthorizer::signInFinished, &watch,
            [phase] { phase(ServerStatus::Phase::Starting); });
        signIn->setBrowserOpener(m_opener);
    }
    auto outcome = std::make_shared<StartOutcome>();
    co_await startOne(serverJson, settings, outcome);
    if (signIn) {
        signIn->setBrowserOpener({}); // later refusals wait for the user to ask again
        // Example: the user cancels in the browser step, so began and cancelled are true and there
        // is no client. The error is cleared and the server shows SignInRequired without a text.
        // Had the sign-in failed with "x", the phase would be the same with "x" as its reason.
        if (began && !outcome->client && !outcome->signInRequired) {
            outcome->signInRequired = true;
            if (outcome->cancelled)
                outcome->error.clear(); // cancelled by the user: nothing went wrong
        }
    }
    const McpState now = emit.state();
    if (!emit.isActive() || !now.servers.contains(key) || now.servers[key] != serverJson || !now.switches.isServerOn(name)) {
        // Removed, replaced, cleared or switched off meanwhile: this start is of no use.
        if (outcome->client)
            co_await outcome->client->disconnect();
        co_return;
    }
    // Back in its place among the others: the model is offered tools in configuration order.
    McpState next = now;
    // The maps are rebuilt in the order of the configuration, because inserting the restarted
    // client into the existing ones would not put it back in its place. With servers a, b, c and b
    // restarted, the result is a, b, c again.
    next.clients = {};
    next.tools = {};
    next.listedTools = {};
    for (const auto &[serverName, json] : now.servers.items()) {
        const QString server = toQString(serverName);
        if (server == name) {
            if (outcome->client) {
                next.clients.insert(server, outcome->client);
                next.setTools(server, outcome->tools);
            }
        } else if (const McpClientPtr *client = now.clients.find(server)) {
            next.clients.insert(server, *client);
            // Relies on every client in the state having an entry in listedTools. Code that adds a
            // client must therefore call setTools() for it as well.
            next.setTools(server, *now.listedTools.find(server));
        }
    }
    next.statuses.insert(name, statusOf(*outcome, isSignedIn(serverJson)));
    // A cancelled sign-in is no failure to announce.
    const bool failed = !outcome->client && !outcome->error.isEmpty();
    if (failed)
        next.errorMessage = name + QStringLiteral(": ") + outcome->error;
    emit(next);
    // The loading flag is passed through unchanged, since it belongs to a start of all servers
    // that may still be under way.
    if (failed)
        emit(withStatus(emit.state(), emit.state().isLoading, {}));
}

QCoro::Task<> McpController::onSignIn(SignInMcpServer event, Emitter emit)
{
    // A copy, so that the iterator found in it stays valid whatever happens to the state.
    const Json servers = emit.state().servers;
    const auto found = servers.find(toStd(event.name));
    if (found == servers.end())
        co_return;
    // Null when sign-in is not enabled, the server is not an HTTP one or its configuration cannot
    // be read; the request then has no effect.
    std::shared_ptr<OAuthAuthorizer> authorizer = authorizerFor(*found);
    if (!authorizer)
        co_return;
    co_await restart(std::move(event.name), emit, std::move(authorizer));
}

QCoro::Task<> McpController::onCancelSignIn(CancelMcpSignIn event, Emitter emit)
{
    const Json servers = emit.state().servers;
    const auto found = servers.find(toStd(event.name));
    if (found == servers.end())
        co_return;
    // authorizerFor() returns the cached object for this address and these credentials, so this is
    // the same authorizer a waiting restart() uses. That restart ends by itself and publishes the
    // new phase.
    if (const std::shared_ptr<OAuthAuthorizer> authorizer = authorizerFor(*found))
        authorizer->cancelSignIn();
}

QCoro::Task<> McpController::onSignOut(SignOutMcpServer event, Emitter emit)
{
    const Json servers = emit.state().servers;
    const auto found = servers.find(toStd(event.name));
    if (found == servers.end())
        co_return;
    const std::shared_ptr<OAuthAuthorizer> authorizer = authorizerFor(*found);
    if (!authorizer)
        co_return;
    // Servers are matched by address and not by name below, so two entries with the same URL both
    // lose their client.
    const QString url = authorizer->serverUrl();
    co_await authorizer->signOut();
    if (!emit.isActive())
        co_return;
    // Every server at that address used those tokens.
    McpState next = emit.state();
    for (const auto &[key, json] : next.servers.items()) {
        const QString name = toQString(key);
        if (textForm(json.value("command", Json())) != url)
            continue;
        next.dropClient(name);
        next.statuses.insert(name, ServerStatus{ServerStatus::Phase::SignInRequired, {}, false});
    }
    emit(next); // their clients, dropped from the state, are disconnected
}

// Handles an authorizer's report that its address needs a new sign-in. All running servers at that
// address are dropped in one state and named in one notice, one line each.
QCoro::Task<> McpController::onSignInLost(McpSignInLost event, Emitter emit)
{
    McpState next = emit.state();
    QStringList lines;
    for (const auto &[key, json] : next.servers.items()) {
        const QString name = toQString(key);
        const ServerStatus *status = next.statuses.find(name);
        // A server being started handles its own refusal.
        if (!status || status->phase != ServerStatus::Phase::Running
            || textForm(json.value("command", Json())) != event.url)
            continue;
        next.dropClient(name);
        next.statuses.insert(name, ServerStatus{ServerStatus::Phase::SignInRequired, {}, false});
        lines.append(name + QStringLiteral(": ") + QLatin1String(SignInRequiredError::headline));
    }
    // The report is queued, so the servers may have been stopped or restarted before it arrives;
    // then there is nothing to publish.
    if (lines.isEmpty())
        co_return;
    next.errorMessage = lines.join(QLatin1Char('\n'));
    emit(next);
    emit(withStatus(emit.state(), emit.state().isLoading, {}));
}

// Clients take their settings when they are made, so those made earlier stay without an
// authorizer. Called before the event loop turns after construction, it also covers the first
// start, which the constructor queued.
void McpController::enableSignIn(BrowserOpener opener, OAuthSettings defaults)
{
    m_signInEnabled = true;
    m_opener = std::move(opener);
    m_oauthDefaults = std::move(defaults);
    if (m_store)
        m_authStore = std::make_shared<AuthStore>(m_store);
    // The function is copied with the settings into every client, and a client may outlive the
    // controller. A plain pointer would then dangle; this one yields no authorizer.
    QPointer<McpController> self(this);
    m_settings.authorizerFor = [self](const McpServerConfig &config) -> std::shared_ptr<McpAuthorizer> {
        return self ? self->authorizerFor(config) : nullptr;
    };
}

// Gives all servers at one address with the same client id and secret one shared authorizer, and
// thus one sign-in. Different credentials build a new one that takes over the entry; clients made
// with the earlier one keep it alive through their own shared pointer.
std::shared_ptr<OAuthAuthorizer> McpController::authorizerFor(const McpServerConfig &config)
{
    if (!m_signInEnabled || !config.isHttp())
        return nullptr;
    const QString url = *config.command;
    // Creates an empty entry for a new address; its null authorizer makes the next test fail and
    // leads to the building below.
    SignIn &entry = m_signIns[url];
    if (entry.authorizer && entry.clientId == config.oauthClientId && entry.clientSecret == config.oauthClientSecret)
        return entry.authorizer;
    OAuthSettings settings = m_oauthDefaults;
    settings.clientId = config.oauthClientId;
    settings.clientSecret = config.oauthClientSecret;
    entry = SignIn{config.oauthClientId, config.oauthClientSecret,
        std::make_shared<OAuthAuthorizer>(url, settings, m_authStore, nullptr)};
    // Queued: the refusal is being handled inside a request of the client it stops.
    QObject::connect(
        entry.authorizer.get(), &OAuthAuthorizer::signInRequired, this, [this, url] { send(McpSignInLost{url}); },
        Qt::QueuedConnection);
    return entry.authorizer;
}

std::shared_ptr<OAuthAuthorizer> McpController::authorizerFor(const Json &serverJson)
{
    try {
        return authorizerFor(McpServerConfig::fromJson(serverJson));
    } catch (const Error &) {
        return nullptr; // a configuration that cannot be read has no server to sign in to
    }
}

bool McpController::isSignedIn(const Json &serverJson) const
{
    const auto command = serverJson.is_object() ? serverJson.find("command") : serverJson.end();
    // False for anything that cannot be looked up. The search does not create an entry, so a stdio
    // server, for which authorizerFor() never makes one, is simply not found.
    if (!serverJson.is_object() || command == serverJson.end() || !command->is_string())
        return false;
    const auto found = m_signIns.find(toQString(command->get<std::string>()));
    return found != m_signIns.end() && found->second.authorizer && found->second.authorizer->isSignedIn();
}

QCoro::Task<> McpController::onRemove(RemoveMcpServer event, Emitter emit)
{
    McpState next = emit.state();
    next.servers.erase(toStd(event.name));
    next.dropClient(event.name);
    next.statuses.remove(event.name);
    // Asked before forget(), which removes the answer. It spares a write to the store when the
    // server had no switches.
    const bool hadSwitches = !next.switches.isServerOn(event.name) || next.switches.toolsOff.contains(event.name);
    next.switches.forget(event.name);
    emit(next); // its client, dropped from the state, is disconnected
    if (hadSwitches)
        co_await saveSwitches(next.switches);
}

QCoro::Task<> McpController::onSwitchServer(SwitchMcpServer event, Emitter emit)
{
    // Ends early for an unknown server and for a switch already in the wanted position, so
    // repeating the event neither restarts the server nor writes to the store.
    if (!emit.state().servers.contains(toStd(event.name)) || emit.state().switches.isServerOn(event.name) == event.on)
        co_return;
    McpState next = emit.state();
    next.switches.setServerOn(event.name, event.on);
    if (!event.on) {
        next.dropClient(event.name); // its client, dropped from the state, is disconnected
        next.statuses.insert(event.name, ServerStatus{ServerStatus::Phase::Off});
    }
    emit(next);
    const McpSwitches switches = next.switches;
    QPointer<McpController> self(this);
    co_await saveSwitches(switches);
    // restart() gives up on a server that is off, so the switch had to be emitted first. It is
    // also saved first, and so stays on when the start fails.
    if (self && event.on && emit.isActive())
        co_await restart(event.name, emit, nullptr);
}

QCoro::Task<> McpController::onSwitchTool(SwitchMcpTool event, Emitter emit)
{
    if (!emit.state().servers.contains(toStd(event.server)) || emit.state().switches.isToolOn(event.server, event.tool) == event.on)
        co_return;
    McpState next = emit.state();
    next.switches.setToolOn(event.server, event.tool, event.on);
    // The offered tools are worked out from the full list kept in the state, so switching a tool
    // on again needs no request to the server. A server that is not running has no list; its
    // switch is just stored.
    if (const std::vector<Json> *listed = next.listedTools.find(event.server))
        next.tools.insert(event.server, McpState::offeredTools(event.server, *listed, next.switches));
    emit(next);
    co_await saveSwitches(next.switches);
}

QCoro::Task<> McpController::saveSwitches(McpSwitches switches)
{
    if (m_store)
        co_await m_store->write(QString::fromLatin1(McpSwitches::storageKey), switches.toJson());
}

// Runs after a state change and compares the clients now in the state with those known from the
// last run. Clients are compared by identity, not by name, so a restarted server's old client is
// disconnected although its name is still there.
void McpController::disconnectDroppedClients()
{
    const NamedMap<McpClientPtr> &current = state().clients;
    const auto known = [](const NamedMap<McpClientPtr> &clients, const McpClientPtr &client) {
        return std::any_of(clients.begin(), clients.end(), [&](const auto &entry) { return entry.second == client; });
    };
    for (const auto &[name, client] : m_knownClients) {
        // The coroutine's parameter holds the client until its disconnect has finished, even if
        // this was the last place that knew it.
        if (!known(current, client))
            [](McpClientPtr dropped) -> QCoro::Task<> { co_await dropped->disconnect(); }(client);
    }
    // A client that just joined the state is listened to for list changes.
    for (const auto &[name, client] : current) {
        if (known(m_knownClients, client))
            continue;
        // The connection holds the client weakly, as a shared pointer stored in the client's own
        // connection would keep it alive for good.
        QObject::connect(client.get(), &McpClient::toolsChanged, this, [this, name = name, weak = std::weak_ptr<McpClient>(client)] {
            const McpClientPtr *now = state().clients.find(name);
            // A late signal of a replaced client is ignored: its name now leads to another client,
            // or to none.
            if (now && *now == weak.lock())
                send(RefreshMcpTools{name});
        });
    }
    // Must come last, since both loops need the previous map; it also keeps dropped clients alive
    // until their disconnect has begun.
    m_knownClients = current;
}

QCoro::Task<> McpController::onRefreshTools(RefreshMcpTools event, Emitter emit)
{
    const McpClientPtr *found = emit.state().clients.find(event.name);
    if (!found)
        co_return;
    // A shared copy, because the pointer found in the state may be invalid once the state changes
    // during the wait.
    const McpClientPtr client = *found;
    std::vector<Json> tools;
    try {
        tools = toolsOf(co_await client->listTools());
    } catch (...) {
        // A failed reading is logged and leaves the earlier list in place, so the server's tools
        // stay on offer.
        qCWarning(lcMcpController).noquote() << "the changed tool list of" << event.name
                                             << "could not be read:" << errorText(std::current_exception());
        co_return;
    }
    // Published only while the same client still runs under that name.
    const McpClientPtr *now = emit.state().clients.find(event.name);
    if (!now || *now != client)
        co_return;
    McpState next = emit.state();
    next.setTools(event.name, std::move(tools)); // those switched off stay out
    emit(next);
}

// Disconnects the clients one after another and completes when the last is done, so the caller can
// wait for the servers to end before it goes on shutting down.
QCoro::Task<> McpController::close()
{
    const NamedMap<McpClientPtr> clients = state().clients;
    // Emptied before the first wait, so that the next state change finds no known client to
    // disconnect a second time.
    m_knownClients = {};
    for (const auto &[name, client] : clients)
        co_await client->disconnect();
}

} // namespace tessary::mcp
