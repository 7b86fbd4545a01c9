/*
 * Drives the MCP controller from outside: a test fills a memory store, constructs the controller,
 * sends it events and then checks its published state, the stored entries and the server
 * processes. Most servers are real child processes, so the tests run the event loop with spinUntil
 * until a condition holds instead of expecting results at once. A controller begins a start of its
 * own after construction, and a test has to wait for that one before it sends further events, or
 * the two would mix. StateLog records states in between, such as short-lived error notices, which
 * the final state no longer shows.
 */
#include "peers.h"

#include "mcp/mcpcontroller.h"
#include "mcp/ssetransport.h"
#include "mcp/streamablehttptransport.h"
#include "mcp/stdiotransport.h"

#include "base/errors.h"
#include "llm/toolprompt.h"
#include "support/coroutinetest.h"
#include "support/jsoncompare.h"
#include "support/memorystatestore.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;
using namespace tessary::mcp;
using namespace std::chrono_literals;

namespace {

// Every state a controller publishes, in order.
struct StateLog
{
    // Records from this moment on and does not include the state the controller already has. The
    // slot captures this, so a log has to stay where it was constructed.
    explicit StateLog(McpController &controller)
    {
        QObject::connect(&controller, &StateControllerBase::stateChanged, &context,
                         [this, &controller] { states.append(controller.state()); });
    }
    // Folds neighbouring repeats into one entry, so the result shows how the message changed, not
    // how many states were published. Messages "", "", "No MCP server found", "" give three
    // entries, the last being the cleared notice.
    QStringList errorMessages() const
    {
        QStringList out;
        for (const McpState &state : states)
            if (out.isEmpty() || out.last() != state.errorMessage)
                out.append(state.errorMessage);
        return out;
    }
    QList<McpState> states;
    // Declared after states and therefore destroyed before it, so no late signal can append to a
    // list that is already gone.
    QObject context; // ends the subscription with the log
};

// Says that nothing is loading at the moment, which can also be true before a start has begun.
// Where that matters, callers also require a logged state or an expected set of clients.
bool settled(const McpController &controller)
{
    return !controller.state().isLoading;
}

// Waits for the start every controller makes after its construction.
bool firstStartDone(McpController &controller)
{
    // Has to be called right after construction: the log needs at least one state published from
    // here on, and a start that was already over would leave it empty until the wait runs out.
    StateLog log(controller);
    return test::spinUntil([&] { return !log.states.isEmpty() && settled(controller); });
}

// Gives the process id of a stdio client, 0 once its process is gone, and -1 for a client of
// another kind or a null one. The -1 keeps such a client from passing either check, "> 0" for
// running or "== 0" for ended.
qint64 childOf(const McpClientPtr &client)
{
    const auto *stdio = dynamic_cast<const StdioTransport *>(client.get());
    return stdio ? stdio->processId() : -1;
}

// Reads what was saved, not what the controller holds in memory, so comparing with it shows that
// an event reached the store. An entry without "MCPServers" gives a null value.
Json storedServers(const test::MemoryStateStore &store)
{
    return store.entries.value(QStringLiteral("McpController")).value("MCPServers", Json());
}

// The command does not exist, so the shell that launches it exits with 127, its code for a command
// not found. The failure tests look for that number.
Json missingServer() { return test::serverJson(QStringLiteral("tessary-no-such-server")); }

// Starts, answers initialize, but its tools/list result has no "tools".
Json oddServer()
{
    return test::serverJson(QStringLiteral("node"), {test::scriptedPeer(), QStringLiteral("script"), QStringLiteral("notools")});
}

} // namespace

class McpControllerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt runs this before the other slots, and if it fails or skips, the remaining tests are not
    // run.
    void initTestCase() { TESSARY_REQUIRE_PEERS(); }

    void restoredServerStartsAndServesTools()
    {
        test::MemoryStateStore store;
        // Filled before the controller exists, because its first start takes the servers from the
        // store.
        store.entries.insert(QStringLiteral("McpController"), Json{{"MCPServers", Json{{"everything", test::everythingJson()}}}});
        McpController controller(&store);
        StateLog log(controller);
        QVERIFY(test::spinUntil([&] { return !log.states.isEmpty() && settled(controller); }));
        // The first state published is already the loading one, so a wait for a logged state that
        // is no longer loading cannot end before the start does.
        QVERIFY(log.states.first().isLoading);

        const McpState &state = controller.state();
        QCOMPARE(state.clients.names(), QStringList{QStringLiteral("everything")});
        QCOMPARE(state.errorMessage, QString());
        // A lower bound rather than an exact number, so the test does not depend on the precise
        // set of tools the peer offers.
        QVERIFY(state.tools.find(QStringLiteral("everything"))->size() > 5);
        QCOMPARE(state.serverForTool(QStringLiteral("echo")), QStringLiteral("everything"));
        const McpClientPtr client = state.clientForTool(QStringLiteral("echo"));
        QVERIFY(client);
        QVERIFY(!state.clientForTool(QStringLiteral("no-such-tool")));
        // The arguments come first and the tool name second. The pointer /content/0/text picks the
        // text of the first content item in the result.
        const JsonRpcMessage echo = test::runTask(client->callTool(Json{{"message", "hi"}}, QStringLiteral("echo")));
        QCOMPARE(echo.result.value(Json::json_pointer("/content/0/text"), std::string()), "Echo: hi");
        TESSARY_COMPARE_JSON(storedServers(store), (Json{{"everything", test::everythingJson()}}));

        test::runTask(controller.close());
        // Checked without waiting: when close() has finished, the child must already be gone. The
        // client pointer held here keeps the object readable after the controller has let go of
        // it.
        QCOMPARE(childOf(client), 0);
    }

    // Switches stored beside the configurations: an off server is not started and offers no
    // tools; an off tool is never described to the model; switching on needs no restart.
    void switchedOffServersAndTools()
    {
        test::MemoryStateStore store;
        // Both servers offer the same tools. Had "off" been started, it would serve echo, and the
        // check that echo finds no client would fail.
        store.entries.insert(QStringLiteral("McpController"),
                             Json{{"MCPServers", Json{{"off", test::everythingJson()}, {"on", test::everythingJson()}}}});
        store.entries.insert(QStringLiteral("McpSwitches"), Json{{"serversOff", {"off"}}, {"toolsOff", {{"on", {"echo"}}}}});
        McpController controller(&store);
        QVERIFY(firstStartDone(controller));
        const McpState &state = controller.state();
        QCOMPARE(state.clients.names(), QStringList{QStringLiteral("on")});
        QCOMPARE(state.statuses.find(QStringLiteral("off"))->phase, ServerStatus::Phase::Off);
        QCOMPARE(state.errorMessage, QString());
        const auto hasEcho = [](const std::vector<Json> &tools) {
            return std::any_of(tools.begin(), tools.end(), [](const Json &tool) { return tool["name"] == "echo"; });
        };
        QVERIFY(!hasEcho(*state.tools.find(QStringLiteral("on"))));
        // listedTools keeps what the server reported, while tools leaves out what is switched off.
        // Because the full list is kept, a tool can come back without asking the server again.
        QVERIFY(hasEcho(*state.listedTools.find(QStringLiteral("on"))));
        QVERIFY(!state.clientForTool(QStringLiteral("echo"))); // a call naming it finds no server
        QVERIFY(!buildToolSystemPrompt(state.allTools()).contains(QLatin1String("\"name\": \"echo\"")));
        QVERIFY(buildToolSystemPrompt(state.allTools()).contains(QLatin1String("\"name\": \"get-sum\"")));

        // The tool is looked for straight after send(), so the switch has to take effect in the
        // state before send() returns. The stored switches are waited for instead.
        controller.send(SwitchMcpTool{QStringLiteral("on"), QStringLiteral("echo"), true});
        QVERIFY(hasEcho(*controller.state().tools.find(QStringLiteral("on"))));
        QVERIFY(controller.state().clientForTool(QStringLiteral("echo")));
        controller.send(SwitchMcpTool{QStringLiteral("on"), QStringLiteral("get-sum"), false});
        // Switching echo on must take it out of the stored list, not just add get-sum, so the
        // whole entry is compared.
        QVERIFY(test::spinUntil([&] { return store.entries.value(QStringLiteral("McpSwitches")) == Json{{"serversOff", {"off"}}, {"toolsOff", {{"on", {"get-sum"}}}}}; }));

        controller.send(SwitchMcpServer{QStringLiteral("off"), true});
        // "off" comes first although it started last: names follow the configuration, not the
        // order of starting.
        QVERIFY(test::spinUntil([&] { return controller.state().clients.names() == QStringList{"off", "on"}; }));
        const McpClientPtr started = *controller.state().clients.find(QStringLiteral("off"));
        QVERIFY(childOf(started) > 0);
        controller.send(SwitchMcpServer{QStringLiteral("on"), false});
        QVERIFY(test::spinUntil([&] { return controller.state().clients.names() == QStringList{"off"}; }));
        QVERIFY(!controller.state().tools.contains(QStringLiteral("on")));
        QVERIFY(test::spinUntil([&] { return store.entries.value(QStringLiteral("McpSwitches"))["serversOff"] == Json{"on"}; }));
        // The configuration stays; a restart keeps it off.
        QVERIFY(storedServers(store).contains("on"));
        // Turning the server off leaves its tool switches alone, so get-sum is still off if the
        // server is switched on again.
        QVERIFY(controller.state().switches.toolsOff.value(QStringLiteral("on")).contains(QStringLiteral("get-sum")));
        test::runTask(controller.close());
        QCOMPARE(childOf(started), 0);
    }

    // Servers start together; the summary, clients and tools keep configuration order.
    void failuresSummarisedInConfigurationOrder()
    {
        test::MemoryStateStore store;
        McpController controller(&store);
        // The first start with an empty store publishes notices of its own. Waiting for it before
        // the log is made keeps them out of the messages counted below.
        QVERIFY(firstStartDone(controller));
        StateLog log(controller);
        // One server fails at launch, one after it has answered, and one works. The working one
        // stands last, so the failures before it must not stop it from starting.
        const Json servers{{"missing", missingServer()}, {"odd", oddServer()}, {"good", test::everythingJson()}};
        controller.send(StartMcpServers{servers});
        QVERIFY(test::spinUntil([&] { return settled(controller); }));

        const QStringList messages = log.errorMessages();
        // The three entries are an empty message, the summary and an empty message again: the
        // notice is published once and then cleared.
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages.first(), QString());
        QCOMPARE(messages.last(), QString());
        // One line per failed server, in configuration order whichever failed first; "good" has no
        // line.
        const QStringList summary = messages.at(1).split(QLatin1Char('\n'));
        QCOMPARE(summary.size(), 2);
        // Compared by its beginning, since the text after the exit code is not fixed by this test.
        // The odd server's line is known in full and is compared exactly.
        QVERIFY2(summary[0].startsWith(QLatin1String("missing: Exception: MCP server exited with code 127: ")), qPrintable(summary[0]));
        QCOMPARE(summary[1], QStringLiteral("odd: Bad state: The tools/list result holds no \"tools\" list"));
        QCOMPARE(controller.state().clients.names(), QStringList{QStringLiteral("good")});
        TESSARY_COMPARE_JSON(storedServers(store), servers); // all of them, started or not

        // A failing server after the working one is in the summary too.
        StateLog second(controller);
        controller.send(StartMcpServers{Json{{"good", test::everythingJson()}, {"missing", missingServer()}}});
        // The controller has settled once already, so the new log must also hold a state;
        // otherwise the wait could be satisfied by the earlier start.
        QVERIFY(test::spinUntil([&] { return !second.states.isEmpty() && settled(controller); }));
        QCOMPARE(second.errorMessages().size(), 3);
        QVERIFY2(second.errorMessages().at(1).startsWith(QLatin1String("missing: Exception: MCP server exited with code 127: ")),
                 qPrintable(second.errorMessages().at(1)));
        QCOMPARE(controller.state().clients.names(), QStringList{QStringLiteral("good")});
        test::runTask(controller.close());
    }

    // A server that fails is kept with its reason, so that it can be retried, edited or
    // removed; nothing typed is lost. The notices stay as they were.
    void failedServerStaysConfigured()
    {
        test::MemoryStateStore store;
        McpController controller(&store);
        QVERIFY(firstStartDone(controller));
        StateLog log(controller);
        controller.send(StartMcpServers{Json{{"missing", missingServer()}}});
        QVERIFY(test::spinUntil([&] { return log.states.size() > 1 && settled(controller); }));
        // Empty, the failure summary, "No MCP client found" and empty again. The third entry
        // appears because no server at all came up; with one working server there are three
        // entries and no such notice.
        QCOMPARE(log.errorMessages().size(), 4);
        QVERIFY(log.errorMessages().at(1).startsWith(QLatin1String("missing: Exception: MCP server exited with code 127")));
        QCOMPARE(log.errorMessages().mid(2), (QStringList{"No MCP client found", ""}));
        // Listed as starting while it starts, then as failed with its reason.
        QCOMPARE(log.states.first().statuses.names(), QStringList{QStringLiteral("missing")});
        QCOMPARE(log.states.first().statuses.find(QStringLiteral("missing"))->phase, ServerStatus::Phase::Starting);
        const ServerStatus *status = controller.state().statuses.find(QStringLiteral("missing"));
        QVERIFY(status && status->phase == ServerStatus::Phase::Failed);
        QVERIFY2(status->error.contains(QLatin1String("exited with code 127")), qPrintable(status->error));
        // A failed server has a status but no client, so code that goes through the clients does
        // not meet it.
        QVERIFY(controller.state().clients.isEmpty());
        TESSARY_COMPARE_JSON(storedServers(store), (Json{{"missing", missingServer()}}));
    }

    // Retry starts one server again and Remove forgets one, each leaving the others running,
    // listed and in configuration order.
    void retryAndRemoveOneServer()
    {
        test::MemoryStateStore store;
        McpController controller(&store);
        QVERIFY(firstStartDone(controller));
        const Json servers{{"first", test::everythingJson()}, {"odd", oddServer()}, {"last", test::everythingJson()}};
        controller.send(StartMcpServers{servers});
        // Waits for two clients as well as for the end of loading: of the three servers, "odd"
        // fails and gets none.
        QVERIFY(test::spinUntil([&] { return settled(controller) && controller.state().clients.size() == 2; }));
        QCOMPARE(controller.state().statuses.find(QStringLiteral("odd"))->phase, ServerStatus::Phase::Failed);
        // These pointers are kept to tell later whether a client was replaced and whether its
        // process ended, after the controller has dropped it.
        const McpClientPtr first = *controller.state().clients.find(QStringLiteral("first"));
        const McpClientPtr last = *controller.state().clients.find(QStringLiteral("last"));

        // The retried server fails again; while it starts the others keep running.
        StateLog log(controller);
        controller.send(RetryMcpServer{QStringLiteral("odd")});
        // Checked straight after send(), so the status changes before send() returns. The waits
        // below rely on this: they cannot be satisfied by the status from before the retry.
        QCOMPARE(controller.state().statuses.find(QStringLiteral("odd"))->phase, ServerStatus::Phase::Starting);
        QCOMPARE(controller.state().clients.names(), (QStringList{"first", "last"}));
        QVERIFY(test::spinUntil([&] {
            return controller.state().statuses.find(QStringLiteral("odd"))->phase == ServerStatus::Phase::Failed;
        }));
        QVERIFY(log.errorMessages().contains(QStringLiteral("odd: Bad state: The tools/list result holds no \"tools\" list")));
        QCOMPARE(controller.state().errorMessage, QString());

        // A retry of a running server restarts it in its place.
        controller.send(RetryMcpServer{QStringLiteral("first")});
        QVERIFY(test::spinUntil([&] {
            return controller.state().statuses.find(QStringLiteral("first"))->phase == ServerStatus::Phase::Running;
        }));
        QCOMPARE(controller.state().clients.names(), (QStringList{"first", "last"}));
        // The name and position are the same as before, so comparing the pointers is what shows
        // that a new client took over.
        QVERIFY(*controller.state().clients.find(QStringLiteral("first")) != first);
        // The state can show the new client while the old process is still ending, so its end is
        // waited for separately, for up to five seconds.
        QVERIFY(test::spinUntil([&] { return childOf(first) == 0; }, 5s));

        controller.send(RemoveMcpServer{QStringLiteral("last")});
        // Removal shows in the state and in the store as soon as send() returns; the process may
        // take longer to end. "odd" has a status but no client, which is why the two lists differ.
        QCOMPARE(controller.state().clients.names(), QStringList{QStringLiteral("first")});
        QCOMPARE(controller.state().statuses.names(), (QStringList{"first", "odd"}));
        TESSARY_COMPARE_JSON(storedServers(store), (Json{{"first", test::everythingJson()}, {"odd", oddServer()}}));
        QVERIFY(test::spinUntil([&] { return childOf(last) == 0; }, 5s));
        // A name that is not configured must not create a status entry.
        controller.send(RetryMcpServer{QStringLiteral("unknown")}); // nothing to start
        QCOMPARE(controller.state().statuses.names(), (QStringList{"first", "odd"}));
        test::runTask(controller.close());
    }

    void emptyRegistryReportsNoServer()
    {
        test::MemoryStateStore store;
        McpController controller(&store);
        // The log is made here instead of calling firstStartDone(), whose own log is gone when it
        // returns, because the messages of the first start are what is tested.
        StateLog log(controller);
        QVERIFY(test::spinUntil([&] { return !log.states.isEmpty() && settled(controller); }));
        QCOMPARE(log.errorMessages(), (QStringList{"", "No MCP server found", ""}));
        QVERIFY(controller.state().clients.isEmpty());
        // An empty map is stored even though there was nothing to start.
        TESSARY_COMPARE_JSON(storedServers(store), Json::object());
    }

    // Same tool on two servers: the first in order serves it. Replaced and cleared clients are
    // disconnected, and clearing always stores an empty map.
    void replaceAndClearDisconnect()
    {
        test::MemoryStateStore store;
        McpController controller(&store);
        QVERIFY(firstStartDone(controller));
        // "b" is put before "a" to show that order comes from the configuration and not from
        // sorting by name.
        controller.send(StartMcpServers{Json{{"b", test::everythingJson()}, {"a", test::everythingJson()}}});
        QVERIFY(test::spinUntil([&] { return settled(controller) && controller.state().clients.size() == 2; }));
        const McpClientPtr first = *controller.state().clients.find(QStringLiteral("b"));
        const McpClientPtr second = *controller.state().clients.find(QStringLiteral("a"));
        QCOMPARE(controller.state().tools.names(), (QStringList{"b", "a"}));
        QCOMPARE(controller.state().clientForTool(QStringLiteral("echo")), first);
        // Tools are not merged by name: both servers list the same ones, so the total is twice the
        // count of one.
        QCOMPARE(controller.state().allTools().size(), controller.state().tools.find(QStringLiteral("b"))->size() * 2);
        QVERIFY(childOf(first) > 0 && childOf(second) > 0);

        controller.send(StartMcpServers{Json{{"c", test::everythingJson()}}});
        // The new map replaces the old one instead of being added to it, so "c" is the only client
        // left and both earlier processes must end.
        QVERIFY(test::spinUntil([&] { return settled(controller) && controller.state().clients.names() == QStringList{"c"}; }));
        QVERIFY(test::spinUntil([&] { return childOf(first) == 0 && childOf(second) == 0; }, 5s));
        const McpClientPtr third = *controller.state().clients.find(QStringLiteral("c"));

        controller.send(ClearMcpServers{});
        // Servers, clients and tools are gone from the state when send() returns, without a wait.
        // Only the end of the process is waited for.
        QVERIFY(controller.state().servers.empty());
        QVERIFY(controller.state().clients.isEmpty());
        QVERIFY(controller.state().tools.isEmpty());
        TESSARY_COMPARE_JSON(storedServers(store), Json::object());
        QVERIFY(test::spinUntil([&] { return childOf(third) == 0; }, 5s));
    }

    void clearWithNothingRunningStillForgetsServers()
    {
        test::MemoryStateStore store;
        store.entries.insert(QStringLiteral("McpController"), Json{{"MCPServers", Json{{"missing", missingServer()}}}});
        McpController controller(&store);
        StateLog log(controller);
        QVERIFY(test::spinUntil([&] { return !log.states.isEmpty() && settled(controller); }));
        QCOMPARE(log.errorMessages().size(), 4);
        QCOMPARE(log.errorMessages().mid(2), (QStringList{"No MCP client found", ""}));
        QVERIFY(controller.state().clients.isEmpty());
        // A failed first start must not erase the stored server; it goes when it is cleared
        // explicitly below.
        TESSARY_COMPARE_JSON(storedServers(store), (Json{{"missing", missingServer()}}));
        controller.send(ClearMcpServers{});
        // There is no client to disconnect at this point, and the stored map has to be emptied all
        // the same.
        TESSARY_COMPARE_JSON(storedServers(store), Json::object());
    }

    void createMcpClientPicksTransportAndFailsFast()
    {
        // makeMcpClient() is checked for the type it picks: a web address gives the streamable
        // HTTP transport unless the configuration names "sse", and any other command here gives a
        // stdio one. The addresses are examples and no answer from them is needed.
        const McpClientPtr https = makeMcpClient(McpServerConfig::fromJson(Json{{"command", "https://mcp.example/mcp"}}));
        QVERIFY(dynamic_cast<StreamableHttpTransport *>(https.get()));
        const McpClientPtr sse = makeMcpClient(McpServerConfig::fromJson(Json{{"command", "https://mcp.example/sse"}, {"transport", "sse"}}));
        QVERIFY(dynamic_cast<SseTransport *>(sse.get()));
        const McpClientPtr stdio = makeMcpClient(McpServerConfig::fromJson(Json{{"command", "npx"}}));
        QVERIFY(dynamic_cast<StdioTransport *>(stdio.get()));

        // An unreachable event stream is known at once, without the 4-second readiness limit.
        QElapsedTimer timer;
        timer.start();
        try {
            // The port comes from freePort(), so nothing is expected to listen there and the
            // connection is refused at once.
            test::runTask(createMcpClient(Json{{"command", toStd(QStringLiteral("http://127.0.0.1:%1/sse").arg(test::freePort()))}}));
            QFAIL("an unreachable server started");
        } catch (const Error &e) {
            QCOMPARE(e.text(), QStringLiteral("Exception: Connection refused")); // why, not that an endpoint is missing
        }
        // 3000 ms lies below the 4-second readiness limit, so a start that waited for the limit
        // would fail here even if it reported the right error.
        QVERIFY(timer.elapsed() < 3000);
    }
};

TESSARY_TEST_CLASS(McpControllerTest)
#include "mcpcontrollertest.moc"
