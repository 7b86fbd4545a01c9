#include "peers.h"

#include "mcp/ssetransport.h"

#include "base/errors.h"
#include "support/coroutinetest.h"
#include "support/jsoncompare.h"
#include "support/testhttpserver.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;
using namespace tessary::mcp;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<SseTransport> sseClient(const QString &url, McpClientSettings settings = {})
{
    return std::make_unique<SseTransport>(McpServerConfig::fromJson(Json{{"command", toStd(url)}}), settings);
}

} // namespace

// The event-stream transport against the reference server's own "sse" mode and against a
// stdio-to-SSE bridge.
class SseEverythingTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::PeerProcess> m_everything;
    std::unique_ptr<test::PeerProcess> m_gateway;
    quint16 m_everythingPort = 0;
    quint16 m_gatewayPort = 0;

    // connect, endpoint, initialize, the tool list and an echo: the whole path of one server.
    void exerciseServer(const QString &streamUrl, const QString &endpointPrefix)
    {
        auto client = sseClient(streamUrl);
        QList<ProcessStateType> states;
        QObject::connect(client.get(), &McpClient::statusChanged, client.get(), [&](const ProcessState &s) { states.append(s.type); });
        test::runTask(client->connect());
        test::runTask(client->waitUntilReady());
        QVERIFY2(client->messageEndpoint().value_or(QString()).startsWith(endpointPrefix),
                 qPrintable(client->messageEndpoint().value_or(QStringLiteral("(none)"))));
        QCOMPARE(states, (QList<ProcessStateType>{ProcessStateType::starting, ProcessStateType::running}));

        const JsonRpcMessage initialized = test::runTask(client->initialize());
        QCOMPARE(initialized.id, QStringLiteral("init"));
        QVERIFY(initialized.result.contains("serverInfo"));
        const JsonRpcMessage tools = test::runTask(client->listTools());
        QCOMPARE(tools.id, QStringLiteral("tool-list"));
        bool hasEcho = false;
        for (const Json &tool : tools.result["tools"])
            hasEcho = hasEcho || tool["name"] == "echo";
        QVERIFY(hasEcho);
        const JsonRpcMessage echo = test::runTask(client->callTool(Json{{"message", "over the stream"}}, QStringLiteral("echo")));
        QCOMPARE(test::contentText(echo), QStringLiteral("Echo: over the stream"));

        test::runTask(client->disconnect());
        QTest::qWait(50);
        QVERIFY(!client->isReconnectPending());
        QVERIFY(!client->messageEndpoint());
        QCOMPARE(states.size(), 2); // nothing published after disconnect
    }

private Q_SLOTS:
    void initTestCase()
    {
        TESSARY_REQUIRE_PEERS();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        m_everythingPort = test::freePort();
        environment.insert(QStringLiteral("PORT"), QString::number(m_everythingPort));
        m_everything = std::make_unique<test::PeerProcess>(QStringLiteral("node"), QStringList{test::everythingScript(), QStringLiteral("sse")}, environment);
        m_gatewayPort = test::freePort();
        const QString bridged = QStringLiteral("node %1 stdio").arg(test::everythingScript());
        m_gateway = std::make_unique<test::PeerProcess>(
            QStringLiteral("node"),
            QStringList{test::supergatewayScript(), QStringLiteral("--stdio"), bridged, QStringLiteral("--port"),
                        QString::number(m_gatewayPort), QStringLiteral("--logLevel"), QStringLiteral("none")},
            QProcessEnvironment::systemEnvironment());
        QVERIFY(test::waitForPort(m_everythingPort));
        QVERIFY(test::waitForPort(m_gatewayPort));
    }

    void cleanupTestCase()
    {
        m_everything.reset();
        m_gateway.reset();
    }

    void referenceServerSseMode()
    {
        exerciseServer(QStringLiteral("http://127.0.0.1:%1/sse").arg(m_everythingPort),
                       QStringLiteral("http://127.0.0.1:%1/message?sessionId=").arg(m_everythingPort));
    }

    void stdioServerBehindBridge()
    {
        exerciseServer(QStringLiteral("http://127.0.0.1:%1/sse").arg(m_gatewayPort),
                       QStringLiteral("http://127.0.0.1:%1/message?sessionId=").arg(m_gatewayPort));
    }

    // The server's roots request arrives on the stream; our answer goes back as a POST.
    void serverRequestAnsweredOverTheStream()
    {
        auto client = sseClient(QStringLiteral("http://127.0.0.1:%1/sse").arg(m_everythingPort));
        test::runTask(client->connect());
        test::runTask(client->waitUntilReady());
        test::runTask(client->initialize());
        const JsonRpcMessage roots = test::runTask(client->callTool(Json::object(), QStringLiteral("get-roots-list")));
        QVERIFY2(test::contentText(roots).contains(QLatin1String("no roots are currently configured")), qPrintable(test::contentText(roots)));
        test::runTask(client->disconnect());
    }

    // The reference server restarted between two calls of one client: the reopened stream is a
    // new session, and the second call goes to it.
    void restartedServerServesTheNextCall()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const quint16 port = test::freePort();
        environment.insert(QStringLiteral("PORT"), QString::number(port));
        const QStringList arguments{test::everythingScript(), QStringLiteral("sse")};
        auto server = std::make_unique<test::PeerProcess>(QStringLiteral("node"), arguments, environment);
        QVERIFY(test::waitForPort(port));
        auto client = sseClient(QStringLiteral("http://127.0.0.1:%1/sse").arg(port));
        test::runTask(client->connect());
        test::runTask(client->waitUntilReady());
        test::runTask(client->initialize());
        QCOMPARE(test::contentText(test::runTask(client->callTool(Json{{"message", "one"}}, QStringLiteral("echo")))), QStringLiteral("Echo: one"));
        const QString firstEndpoint = client->messageEndpoint().value_or(QString());

        server.reset();
        QVERIFY(test::spinUntil([&] { return !client->messageEndpoint(); }));
        server = std::make_unique<test::PeerProcess>(QStringLiteral("node"), arguments, environment);
        QVERIFY(test::waitForPort(port));
        QVERIFY(test::spinUntil([&] { return client->messageEndpoint().has_value(); }, std::chrono::seconds(40)));
        QVERIFY(*client->messageEndpoint() != firstEndpoint);
        QCOMPARE(test::contentText(test::runTask(client->callTool(Json{{"message", "two"}}, QStringLiteral("echo")))), QStringLiteral("Echo: two"));
        test::runTask(client->disconnect());
    }
};

// The event-stream rules against a scripted loopback server, with time under the test's hand.
class SseScriptedTest : public QObject
{
    Q_OBJECT

    static test::ScriptedReply eventStream(const QByteArray &body, bool keepOpen)
    {
        test::ScriptedReply reply = test::ScriptedReply::stream("text/event-stream", body);
        reply.keepOpen = keepOpen;
        return reply;
    }

    static int countGets(const test::TestHttpServer &server)
    {
        int gets = 0;
        for (const auto &request : server.requests())
            gets += request.method == "GET";
        return gets;
    }

private Q_SLOTS:
    void endpointHeadersAndPosts()
    {
        test::TestHttpServer server;
        QVERIFY(server.listen());
        int postStatus = 202;
        server.setHandler([&](const test::RecordedRequest &request) {
            if (request.method == "GET")
                return eventStream("event: endpoint\n: comment\ndata:/messages?id=1\n\n", true);
            return test::ScriptedReply::json(postStatus, "");
        });
        auto client = sseClient(server.url(QStringLiteral("/sse")).toString());
        test::runTask(client->connect());
        test::runTask(client->waitUntilReady());
        QCOMPARE(client->messageEndpoint(), server.url(QStringLiteral("/messages?id=1")).toString());
        const test::RecordedRequest get = server.requests().first();
        QCOMPARE(get.path, QByteArray("/sse"));
        QCOMPARE(get.header("accept"), QByteArray("text/event-stream"));
        QCOMPARE(get.header("cache-control"), QByteArray("no-cache"));
        QCOMPARE(get.header("connection").toLower(), QByteArray("keep-alive"));

        test::runTask(client->sendMessage(JsonRpcMessage::notification(QStringLiteral("notifications/initialized"), Json::object())));
        const test::RecordedRequest post = server.requests().last();
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.path, QByteArray("/messages?id=1"));
        QCOMPARE(post.body, QByteArray("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\",\"params\":{}}"));
        QVERIFY(post.header("content-type").startsWith("application/json"));

        postStatus = 500;
        try {
            test::runTask(client->sendRequest(JsonRpcMessage::request(QStringLiteral("tool-list"), QStringLiteral("tools/list"))));
            QFAIL("a refused POST succeeded");
        } catch (const GeneralError &e) {
            QCOMPARE(e.text(), QStringLiteral("Exception: HTTP request failed with status: 500"));
        }
        QCOMPARE(client->pendingRequestCount(), 0);
        test::runTask(client->disconnect());
    }

    void requestBeforeEndpointFailsAtOnce()
    {
        test::TestHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const test::RecordedRequest &) { return eventStream(": waiting\n", true); });
        auto client = sseClient(server.url(QStringLiteral("/sse")).toString());
        test::runTask(client->connect());
        try {
            test::runTask(client->initialize());
            QFAIL("initialize went out without an endpoint");
        } catch (const BadStateError &e) {
            QCOMPARE(e.text(), QStringLiteral("Bad state: Message Endpoint is not set!"));
        }
        QCOMPARE(client->pendingRequestCount(), 0);
        test::runTask(client->disconnect());
    }

    void foreignEndpointRefused()
    {
        test::TestHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const test::RecordedRequest &) {
            return eventStream("event: endpoint\ndata: http://evil.example:9/messages\n\ndata: {\"id\":\"x\"}\n", true);
        });
        auto client = sseClient(server.url(QStringLiteral("/sse")).toString());
        test::runTask(client->connect());
        QVERIFY_THROWS_EXCEPTION(BadStateError, test::runTask(client->waitUntilReady()));
        QVERIFY(!client->messageEndpoint());
        QCOMPARE(client->status().type, ProcessStateType::error);
        QVERIFY_THROWS_EXCEPTION(BadStateError, test::runTask(client->listTools()));
        QCOMPARE(server.requests().size(), 1);
        test::runTask(client->disconnect());
    }

    // A stream that ends is reopened after 1 s each time its GET is answered again.
    void endedStreamReconnectsAfterOneSecond()
    {
        test::TestHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const test::RecordedRequest &) { return eventStream("event: endpoint\ndata: /m\n\n", false); });
        ManualClock clock;
        QList<qint64> delays;
        QObject::connect(&clock, &ManualClock::sleepStarted, &clock, [&](qint64 ms) {
            if (ms != McpClientSettings{}.connectLimit.count()) // each attempt's own limit is no reconnection delay
                delays.append(ms);
        });
        McpClientSettings settings;
        settings.clock = &clock;
        auto client = sseClient(server.url(QStringLiteral("/sse")).toString(), settings);
        test::runTask(client->connect());
        for (int round = 1; round <= 3; ++round) {
            QVERIFY(test::spinUntil([&] { return client->isReconnectPending(); }));
            QCOMPARE(delays.last(), 1000);
            clock.advance(1000ms);
            QVERIFY(test::spinUntil([&] { return countGets(server) == round + 1; }));
        }
        // The last stream gives its endpoint and ends; once it has ended, so has its session.
        QVERIFY(test::spinUntil([&] { return client->isReconnectPending(); }));
        QVERIFY(!client->messageEndpoint());
        test::runTask(client->disconnect());
    }

    // An error page is read as the stream: it ends, and the next attempt follows after 1 s.
    void errorPageIsAnEndedStream()
    {
        test::TestHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const test::RecordedRequest &) { return test::ScriptedReply::json(404, "{\"error\":\"no such stream\"}"); });
        ManualClock clock;
        QList<qint64> delays;
        QObject::connect(&clock, &ManualClock::sleepStarted, &clock, [&](qint64 ms) {
            if (ms != McpClientSettings{}.connectLimit.count()) // each attempt's own limit is no reconnection delay
                delays.append(ms);
        });
        McpClientSettings settings;
        settings.clock = &clock;
        auto client = sseClient(server.url(QStringLiteral("/sse")).toString(), settings);
        test::runTask(client->connect());
        QVERIFY(test::spinUntil([&] { return client->isReconnectPending(); }));
        QCOMPARE(client->status().type, ProcessStateType::exited);
        QCOMPARE(client->status().exitCode, 0);
        clock.advance(1000ms);
        QVERIFY(test::spinUntil([&] { return countGets(server) == 2 && client->isReconnectPending(); }));
        QCOMPARE(delays, (QList<qint64>{1000, 1000}));
        QVERIFY(!client->messageEndpoint());
        test::runTask(client->disconnect());
    }

    void unreachableServerRetriesFiveTimesWithDoublingDelays()
    {
        ManualClock clock;
        QList<qint64> delays;
        QObject::connect(&clock, &ManualClock::sleepStarted, &clock, [&](qint64 ms) {
            if (ms != McpClientSettings{}.connectLimit.count()) // each attempt's own limit is no reconnection delay
                delays.append(ms);
        });
        McpClientSettings settings;
        settings.clock = &clock;
        auto client = sseClient(QStringLiteral("http://127.0.0.1:%1/sse").arg(test::freePort()), settings);
        test::runTask(client->connect());
        QCOMPARE(client->status().type, ProcessStateType::error);
        for (int i = 0; i < 5; ++i) {
            QVERIFY(test::spinUntil([&] { return delays.size() == i + 1; }));
            clock.advance(std::chrono::milliseconds(delays.last()));
        }
        // The fifth retry fails too, and no sixth is scheduled.
        QVERIFY(test::spinUntil([&] { return client->reconnectAttempts() == 6; }));
        QTest::qWait(50);
        QCOMPARE(delays, (QList<qint64>{1000, 2000, 4000, 8000, 16000}));
        QVERIFY(!client->isReconnectPending());
        test::runTask(client->disconnect());
    }

    void disconnectCancelsPendingReconnection()
    {
        test::TestHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const test::RecordedRequest &) { return eventStream("event: endpoint\ndata: /m\n\n", false); });
        ManualClock clock;
        McpClientSettings settings;
        settings.clock = &clock;
        auto client = sseClient(server.url(QStringLiteral("/sse")).toString(), settings);
        test::runTask(client->connect());
        QVERIFY(test::spinUntil([&] { return client->isReconnectPending(); }));
        test::runTask(client->disconnect());
        QVERIFY(!client->isReconnectPending());
        clock.advance(60s);
        test::runTask(client->connect()); // a closed transport stays closed
        QTest::qWait(100);
        QCOMPARE(countGets(server), 1);
    }
};

TESSARY_TEST_CLASS(SseEverythingTest)
TESSARY_TEST_CLASS(SseScriptedTest)
#include "ssetest.moc"
