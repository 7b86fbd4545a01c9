#include "peers.h"
#include "secretaddress.h"
#include "streamablepeer.h"

#include "mcp/mcpcontroller.h"
#include "mcp/ssetransport.h"
#include "mcp/streamablehttptransport.h"

#include "base/errors.h"
#include "support/coroutinetest.h"
#include "support/jsoncompare.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QTest>

using namespace tessary;
using namespace tessary::mcp;
using namespace std::chrono_literals;

namespace {

McpServerConfig httpConfig(const QString &url, const Json &extra = Json::object())
{
    Json json{{"command", toStd(url)}};
    json.update(extra);
    return McpServerConfig::fromJson(json);
}

// The error text of a task that must fail.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        test::runTask(std::move(task));
    } catch (const std::exception &) {
        return errorText(std::current_exception());
    }
    return QStringLiteral("(it did not fail)");
}

StreamableHttpTransport *streamable(const McpClientPtr &client)
{
    return dynamic_cast<StreamableHttpTransport *>(client.get());
}

} // namespace

// The transport against the reference server's Streamable HTTP mode, and the automatic choice
// falling back to the event-stream transport against its older "sse" mode.
class StreamableEverythingTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::PeerProcess> m_streamable;
    std::unique_ptr<test::PeerProcess> m_sse;
    quint16 m_streamablePort = 0;
    quint16 m_ssePort = 0;

    static std::unique_ptr<test::PeerProcess> everything(const QString &mode, quint16 port)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PORT"), QString::number(port));
        return std::make_unique<test::PeerProcess>(QStringLiteral("node"), QStringList{test::everythingScript(), mode}, environment);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TESSARY_REQUIRE_PEERS();
        m_streamablePort = test::freePort();
        m_streamable = everything(QStringLiteral("streamableHttp"), m_streamablePort);
        m_ssePort = test::freePort();
        m_sse = everything(QStringLiteral("sse"), m_ssePort);
        QVERIFY(test::waitForPort(m_streamablePort));
        QVERIFY(test::waitForPort(m_ssePort));
    }

    void cleanupTestCase()
    {
        m_streamable.reset();
        m_sse.reset();
    }

    void wholePathOverStreamableHttp()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_streamablePort);
        const McpClientPtr client = test::runTask(openMcpClient(httpConfig(url)));
        auto *transport = streamable(client);
        QVERIFY(transport);
        QVERIFY(transport->sessionId() && !transport->sessionId()->isEmpty());
        QVERIFY2(StreamableHttpTransport::knownProtocolVersions().contains(transport->protocolVersionInUse()),
                 qPrintable(transport->protocolVersionInUse()));
        QCOMPARE(client->status().type, ProcessStateType::running);
        QTest::qWait(200);
        QVERIFY(transport->isListening()); // the server offers its own stream, and keeps it open

        const JsonRpcMessage tools = test::runTask(client->listTools());
        bool hasEcho = false;
        for (const Json &tool : tools.result["tools"])
            hasEcho = hasEcho || tool["name"] == "echo";
        QVERIFY(hasEcho);
        QCOMPARE(test::contentText(test::runTask(client->callTool(Json{{"message", "hi"}}, QStringLiteral("echo")))), QStringLiteral("Echo: hi"));
        // The server asks for our roots while it works on the call; the answer goes back by POST.
        const JsonRpcMessage roots = test::runTask(client->callTool(Json::object(), QStringLiteral("get-roots-list")));
        QVERIFY2(test::contentText(roots).contains(QLatin1String("no roots are currently configured")), qPrintable(test::contentText(roots)));

        // Tool calls side by side share the session.
        std::vector<QCoro::Task<JsonRpcMessage>> calls;
        for (int i = 0; i < 8; ++i)
            calls.push_back(client->callTool(Json{{"message", toStd(QString::number(i))}}, QStringLiteral("echo")));
        for (int i = 0; i < 8; ++i)
            QCOMPARE(test::contentText(test::runTask(std::move(calls[size_t(i)]))), QStringLiteral("Echo: %1").arg(i));

        test::runTask(client->disconnect());
        QCOMPARE(transport->openStreamCount(), 0);
        QVERIFY(!transport->sessionId());
    }

    void olderServerFallsBackToEventStream()
    {
        const McpClientPtr client = test::runTask(openMcpClient(httpConfig(QStringLiteral("http://127.0.0.1:%1/sse").arg(m_ssePort))));
        QCOMPARE(client->transportName(), QStringLiteral("sse"));
        QCOMPARE(test::contentText(test::runTask(client->callTool(Json{{"message", "old"}}, QStringLiteral("echo")))), QStringLiteral("Echo: old"));
        test::runTask(client->disconnect());

        // Named, the transport is used as it is: no second guess.
        const QString forced = failureOf(openMcpClient(
            httpConfig(QStringLiteral("http://127.0.0.1:%1/sse").arg(m_ssePort), Json{{"transport", "streamable-http"}})));
        QVERIFY2(forced.contains(QLatin1String("answered initialize with HTTP 404")), qPrintable(forced));
    }
};

// The transport against the scripted peer: each case is one way a server may answer.
class StreamableScriptedTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersAndHeaders_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("one JSON body") << int(test::StreamablePeer::Answer::Json);
        QTest::newRow("event stream with a server request first") << int(test::StreamablePeer::Answer::Events);
    }
    void answersAndHeaders()
    {
        QFETCH(int, answer);
        test::StreamablePeer peer;
        peer.answer = test::StreamablePeer::Answer(answer);
        peer.askRootsFirst = true;
        const McpClientPtr client = test::runTask(openMcpClient(httpConfig(peer.url(), Json{{"headers", Json{{"X-Api-Key", "k-123"}}}})));
        auto *transport = streamable(client);
        QVERIFY(transport);
        QCOMPARE(*transport->sessionId(), QByteArray("session-1"));
        QCOMPARE(transport->protocolVersionInUse(), QString::fromLatin1(StreamableHttpTransport::latestProtocolVersion));
        QCOMPARE(test::contentText(test::runTask(client->callTool(Json{{"message", "hi"}}, QStringLiteral("echo")))), QStringLiteral("Echo: hi"));

        // Every request: both media types accepted, the configured header; after initialize the
        // session and the protocol version.
        const QList<test::RecordedRequest> posts = peer.requests("POST");
        QVERIFY(posts.size() >= 3);
        for (const test::RecordedRequest &post : posts) {
            QCOMPARE(post.header("accept"), QByteArray("application/json, text/event-stream"));
            QCOMPARE(post.header("content-type"), QByteArray("application/json"));
            QCOMPARE(post.header("x-api-key"), QByteArray("k-123"));
            const bool first = &post == &posts.first();
            QCOMPARE(post.header("mcp-session-id"), first ? QByteArray() : QByteArray("session-1"));
            QCOMPARE(post.header("mcp-protocol-version"), first ? QByteArray() : QByteArray("2025-11-25"));
        }
        QVERIFY(!peer.requests("POST", QStringLiteral("notifications/initialized")).isEmpty());

        // The server's own stream was asked for and refused (405): no stream is left waiting.
        const QList<test::RecordedRequest> gets = peer.requests("GET");
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("x-api-key"), QByteArray("k-123"));
        QVERIFY(test::spinUntil([&] { return !transport->isListening(); }));

        if (peer.answer == test::StreamablePeer::Answer::Events) {
            QVERIFY(test::spinUntil([&] { return !peer.requests("POST", QString()).isEmpty(); }));
            const QList<test::RecordedRequest> rootsAnswers = peer.requests("POST", QString());
            QCOMPARE(rootsAnswers.size(), 1);
            TESSARY_COMPARE_JSON(Json::parse(rootsAnswers.first().body.toStdString()),
                                 (Json{{"id", 7}, {"jsonrpc", "2.0"}, {"result", Json{{"roots", Json::array()}}}}));
        }

        test::runTask(client->disconnect());
        const QList<test::RecordedRequest> deletes = peer.requests("DELETE");
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes.first().header("mcp-session-id"), QByteArray("session-1"));
        QCOMPARE(transport->openStreamCount(), 0);
    }

    // A 404 to a request in a session: a new session, the request again; a second 404 right
    // after the renewal fails the request instead of renewing without end.
    void endedSessionIsRenewedOnce()
    {
        test::StreamablePeer peer;
        const McpClientPtr client = test::runTask(openMcpClient(httpConfig(peer.url())));
        peer.endSession();
        QCOMPARE(test::contentText(test::runTask(client->callTool(Json{{"message", "again"}}, QStringLiteral("echo")))), QStringLiteral("Echo: again"));
        QCOMPARE(peer.sessionsStarted(), 2);
        QCOMPARE(*streamable(client)->sessionId(), QByteArray("session-2"));

        peer.endSessionOnEveryRequest = true;
        const QString failure = failureOf(client->callTool(Json{{"message", "lost"}}, QStringLiteral("echo")));
        QCOMPARE(failure, QStringLiteral("Exception: The MCP server at %1 ended the session again right after it was renewed").arg(peer.url()));
        QCOMPARE(peer.sessionsStarted(), 3);
        test::runTask(client->disconnect());
    }

    void bearerToken()
    {
        test::StreamablePeer peer;
        peer.bearer = "t0ken-secret";
        const QString refused = failureOf(openMcpClient(httpConfig(peer.url())));
        QCOMPARE(refused, QStringLiteral("Exception: The MCP server at %1 refused the credentials (HTTP 401)").arg(peer.url()));
        QVERIFY(peer.requests("GET").isEmpty()); // a refusal of credentials is no reason to try the older transport

        const QString wrong = failureOf(openMcpClient(httpConfig(peer.url(), Json{{"headers", Json{{"Authorization", "Bearer nope"}}}})));
        QVERIFY2(wrong.contains(QLatin1String("(HTTP 401)")) && !wrong.contains(QLatin1String("nope")), qPrintable(wrong));

        const McpClientPtr client = test::runTask(openMcpClient(httpConfig(peer.url(), Json{{"headers", Json{{"Authorization", "Bearer t0ken-secret"}}}})));
        QCOMPARE(test::contentText(test::runTask(client->callTool(Json{{"message", "in"}}, QStringLiteral("echo")))), QStringLiteral("Echo: in"));
        test::runTask(client->disconnect());
    }

    // A key in the address stays out of failure messages, which reach the model and the log.
    void keyInAddressIsNotShown_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("streamable-http") << QStringLiteral("streamable-http");
        QTest::newRow("sse") << QStringLiteral("sse");
    }
    void keyInAddressIsNotShown()
    {
        QFETCH(QString, transport);
        test::StreamablePeer peer;
        peer.initializeStatus = 500;
        peer.getStatus = 500;
        QUrl address(peer.url());
        address.setUserInfo(QStringLiteral("me:pw-s3cret"));
        address.setQuery(QStringLiteral("api_key=k-s3cret"));
        const QString failure = failureOf(openMcpClient(httpConfig(address.toString(), Json{{"transport", toStd(transport)}})));
        QVERIFY2(failure.contains(QStringLiteral("The MCP server at %1?… answered").arg(peer.url())), qPrintable(failure));
        QVERIFY2(!failure.contains(QLatin1String("s3cret")), qPrintable(failure));
    }

    // No failure message and no log line shows the address's user information, query or
    // fragment: redirects, connection failures, dropped answers, limits, ended sessions, a
    // refused stream of the server's own.
    void secretsStayOutOfEveryMessage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown"); // what the failure says (%1: the address as shown)
        QTest::addColumn<QString>("logged"); // what a log line says (%1: the address as shown)
        QTest::newRow("redirect to another origin")
            << "redirect" << "redirected initialize to another origin (http://127.0.0.2:1/x?…)" << "";
        QTest::newRow("no connection") << "refused" << "" << "";
        QTest::newRow("answer dropped and logged")
            << "unreadable" << "The server's answer could not be read: number overflow" << "dropped a message of %1?… (id tool-call-";
        QTest::newRow("no answer in time") << "timeout" << "The MCP server at %1?… did not answer tool-call-" << "";
        QTest::newRow("session ended and renewed") << "session" << "(it did not fail)" << "the MCP server at %1?… ended the session";
        QTest::newRow("own stream refused") << "stream" << "(it did not fail)" << "the MCP server at %1?… answered its stream with HTTP 500";
    }
    void secretsStayOutOfEveryMessage()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QFETCH(QString, logged);
        test::StreamablePeer peer;
        if (path == QLatin1String("stream"))
            peer.getStatus = 500;
        peer.before = [&](const test::RecordedRequest &request) -> std::optional<test::ScriptedReply> {
            if (path == QLatin1String("redirect") && request.body.contains("\"initialize\"")) {
                test::ScriptedReply reply = test::ScriptedReply::json(307, "");
                reply.headers.append({QByteArray("Location"), QByteArray("http://u:pw-s3cret@127.0.0.2:1/x?token=t-s3cret#f-s3cret")});
                return reply;
            }
            if (path == QLatin1String("timeout") && request.body.contains("\"tools/call\"")) {
                test::ScriptedReply reply = test::ScriptedReply::stream("text/event-stream", ": working\n\n");
                reply.keepOpen = true;
                return reply;
            }
            if (path == QLatin1String("unreadable") && request.body.contains("\"tools/call\""))
                return test::ScriptedReply::json(200, "{\"result\":{\"n\":1e400},\"jsonrpc\":\"2.0\",\"id\":"
                                                          + QByteArray::fromStdString(Json::parse(request.body.toStdString())["id"].dump()) + "}");
            if (path == QLatin1String("session") && request.body.contains("\"tools/call\"") && peer.sessionsStarted() == 1)
                peer.endSession();
            return std::nullopt;
        };
        QUrl address(path == QLatin1String("refused") ? QStringLiteral("http://127.0.0.1:%1/mcp").arg(test::freePort()) : peer.url());
        const QString plain = address.toString();
        address = test::withSecrets(address);

        test::LogCapture log;
        McpClientSettings settings;
        settings.requestTimeout = 300ms;
        QString failure;
        try {
            const McpClientPtr client = test::runTask(openMcpClient(httpConfig(address.toString(), Json{{"transport", "streamable-http"}}), settings));
            failure = failureOf(client->callTool(Json::object(), QStringLiteral("echo")));
            if (path == QLatin1String("stream"))
                QVERIFY(test::spinUntil([&] { return !streamable(client)->isListening(); }));
            test::runTask(client->disconnect());
        } catch (const std::exception &) {
            failure = errorText(std::current_exception());
        }
        QVERIFY2(failure.contains(shown.contains(QLatin1String("%1")) ? shown.arg(plain) : shown), qPrintable(failure));
        QVERIFY2(!failure.contains(QLatin1String("s3cret")), qPrintable(failure));
        const QString lines = log.lines().join(QLatin1Char('\n'));
        QVERIFY2(lines.contains(logged.contains(QLatin1String("%1")) ? logged.arg(plain) : logged), qPrintable(lines));
        QVERIFY2(!lines.contains(QLatin1String("s3cret")), qPrintable(lines));
    }

    // A server that floods the stream carrying its answer (keep-alive lines as fast as TCP takes
    // them, or requests of its own) costs bounded memory: the answer still arrives, requests past
    // the bound on answers in flight are dropped (logged once) and the rest answered.
    void floodsAreBounded_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("amount"); // seconds of lines, or requests
        QTest::newRow("comment lines") << "comments" << 1;
        QTest::newRow("blank lines") << "blank" << 1;
        QTest::newRow("ping requests") << "pings" << 30000;
    }
    void floodsAreBounded()
    {
        QFETCH(QString, mode);
        QFETCH(int, amount);
        test::NodePeer peer({test::floodPeer(), mode, QString::number(amount)});
        QVERIFY(peer.port() != 0);
        const McpClientPtr client = test::runTask(openMcpClient(httpConfig(peer.url(QStringLiteral("/mcp")), Json{{"transport", "streamable-http"}})));
        if (mode == QLatin1String("pings"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("sends requests faster than it takes their answers")));
        const qint64 before = test::residentKiB();
        test::resetPeakResident();
        const JsonRpcMessage answer = test::runTask(client->callTool(Json::object(), QStringLiteral("flood")), 60s);
        const qint64 grownMiB = (test::peakResidentKiB() - before) / 1024;
        QCOMPARE(test::contentText(answer), QStringLiteral("done"));
        if (mode == QLatin1String("pings")) {
            const int answered = answer.result["content"][0].value("answered", 0);
            QVERIFY2(answered > 0, qPrintable(QString::number(answered)));
        }
        QVERIFY2(grownMiB < 150, qPrintable(QStringLiteral("peaked %1 MiB higher").arg(grownMiB)));
        test::runTask(client->disconnect());
    }

    // A redirect of initialize within the endpoint's origin is followed (a relative Location
    // is resolved against the request's address first); the session goes on at the endpoint.
    void redirectWithinTheOriginFollowed_data()
    {
        QTest::addColumn<QString>("location"); // %1: the peer's address up to its port
        QTest::newRow("relative") << "/ok/mcp";
        QTest::newRow("absolute") << "%1/ok/mcp";
    }
    void redirectWithinTheOriginFollowed()
    {
        QFETCH(QString, location);
        test::StreamablePeer peer;
        const QString origin = QUrl(peer.url()).adjusted(QUrl::RemovePath).toString();
        peer.before = [&](const test::RecordedRequest &request) -> std::optional<test::ScriptedReply> {
            if (request.path != "/mcp" || !request.body.contains("\"initialize\""))
                return std::nullopt;
            test::ScriptedReply reply = test::ScriptedReply::json(307, "");
            reply.headers.append({QByteArray("Location"), QString(location).replace(QLatin1String("%1"), origin).toUtf8()});
            return reply;
        };
        const McpClientPtr client = test::runTask(openMcpClient(httpConfig(peer.url(), Json{{"transport", "streamable-http"}})));
        QCOMPARE(test::contentText(test::runTask(client->callTool(Json{{"message", "there"}}, QStringLiteral("echo")))), QStringLiteral("Echo: there"));
        const QList<test::RecordedRequest> initializes = peer.requests("POST", QStringLiteral("initialize"));
        QCOMPARE(initializes.size(), 2);
        QCOMPARE(initializes.at(1).path, QByteArray("/ok/mcp"));
        test::runTask(client->disconnect());
    }

    // What the first initialize gets decides whether the older transport is tried on the URL.
    void transportChoice_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<bool>("triesEventStream");
        QTest::newRow("400") << 400 << QString() << true;
        QTest::newRow("404") << 404 << QString() << true;
        QTest::newRow("405") << 405 << QString() << true;
        QTest::newRow("500 is a failure of its own") << 500 << QString() << false;
        QTest::newRow("named streamable-http") << 404 << QStringLiteral("streamable-http") << false;
    }
    void transportChoice()
    {
        QFETCH(int, status);
        QFETCH(QString, transport);
        QFETCH(bool, triesEventStream);
        test::StreamablePeer peer;
        peer.initializeStatus = status;
        peer.getStatus = 404; // and no event stream either
        Json extra{{"headers", Json{{"X-Api-Key", "k-1"}}}};
        if (!transport.isEmpty())
            extra["transport"] = toStd(transport);
        const QString failure = failureOf(openMcpClient(httpConfig(peer.url(), extra)));
        QVERIFY2(failure.startsWith(QStringLiteral("Exception: The MCP server at %1 answered initialize with HTTP %2").arg(peer.url()).arg(status)),
                 qPrintable(failure));
        QCOMPARE(!peer.requests("GET").isEmpty(), triesEventStream);
        if (triesEventStream) // the older transport's stream carries the headers too
            QCOMPARE(peer.requests("GET").first().header("x-api-key"), QByteArray("k-1"));
        QCOMPARE(failure.contains(QLatin1String("as an event stream")), triesEventStream);
    }

    // A reply stream that breaks after an event with an id is resumed by GET with Last-Event-ID
    // after the wait the server asked for; one without an id fails at once, not at the limit.
    void brokenAnswerStream()
    {
        test::StreamablePeer peer;
        const McpClientPtr client = test::runTask(openMcpClient(httpConfig(peer.url())));
        const QByteArray answer = test::StreamablePeer::event(
            Json{{"jsonrpc", "2.0"}, {"id", "resumed"}, {"result", Json{{"content", Json::array({Json{{"type", "text"}, {"text", "late"}}})}}}});
        bool withId = true;
        peer.before = [&](const test::RecordedRequest &request) -> std::optional<test::ScriptedReply> {
            if (request.method == "POST" && request.body.contains("\"resumed\"")) {
                const QByteArray opening = withId ? "retry: 300\nid: e-1\ndata: \n\n" : "data: \n\n";
                test::ScriptedReply reply = test::ScriptedReply::stream("text/event-stream", opening + "id: e-2\ndata: {\"jsonrpc\":\"2.0\",");
                reply.dropAfterBytes = int(opening.size()) + 5;
                return reply;
            }
            if (request.method == "GET" && !request.header("last-event-id").isEmpty())
                return test::ScriptedReply::stream("text/event-stream", "id: e-3\n" + answer);
            return std::nullopt;
        };
        QElapsedTimer timer;
        timer.start();
        const JsonRpcMessage resumed = test::runTask(client->sendRequest(JsonRpcMessage::request(QStringLiteral("resumed"), QStringLiteral("tools/call"))));
        QCOMPARE(test::contentText(resumed), QStringLiteral("late"));
        QVERIFY(timer.elapsed() >= 300); // the server's retry was respected
        const QList<test::RecordedRequest> resumes = peer.requests("GET");
        QCOMPARE(resumes.last().header("last-event-id"), QByteArray("e-1"));
        QCOMPARE(resumes.last().header("mcp-session-id"), QByteArray("session-1"));

        withId = false;
        timer.restart();
        const QString failure = failureOf(client->sendRequest(JsonRpcMessage::request(QStringLiteral("resumed"), QStringLiteral("tools/call"))));
        QVERIFY2(failure.contains(QLatin1String("ended its answer to resumed before it came")), qPrintable(failure));
        QVERIFY(timer.elapsed() < 5000);
        test::runTask(client->disconnect());
    }

    // The server's own stream, ended by the server, is opened again from its last event; a
    // request it carries is answered by POST.
    void serverStreamResumes()
    {
        test::StreamablePeer peer;
        peer.before = [](const test::RecordedRequest &request) -> std::optional<test::ScriptedReply> {
            if (request.method != "GET")
                return std::nullopt;
            if (request.header("last-event-id").isEmpty())
                return test::ScriptedReply::stream("text/event-stream", "retry: 250\nid: g-1\ndata: \n\n");
            test::ScriptedReply reply = test::ScriptedReply::stream(
                "text/event-stream", "id: g-2\n" + test::StreamablePeer::event(Json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "ping"}}));
            reply.keepOpen = true;
            return reply;
        };
        const McpClientPtr client = test::runTask(openMcpClient(httpConfig(peer.url())));
        QVERIFY(test::spinUntil([&] { return !peer.requests("POST", QString()).isEmpty(); }));
        const QList<test::RecordedRequest> gets = peer.requests("GET");
        QCOMPARE(gets.size(), 2);
        QCOMPARE(gets[1].header("last-event-id"), QByteArray("g-1"));
        TESSARY_COMPARE_JSON(Json::parse(peer.requests("POST", QString()).first().body.toStdString()),
                             (Json{{"id", 9}, {"jsonrpc", "2.0"}, {"result", Json::object()}}));
        QVERIFY(streamable(client)->isListening());
        test::runTask(client->disconnect());
    }

    // Answers that cannot be used fail clearly and at once.
    void unusableAnswers_data()
    {
        QTest::addColumn<QByteArray>("sessionId");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("listBody");
        QTest::addColumn<QByteArray>("listType");
        QTest::addColumn<QString>("failure");
        QTest::newRow("session id with a space")
            << QByteArray("bad id") << QByteArray() << QByteArray() << QByteArray() << QStringLiteral("named a session id that cannot be sent back");
        QTest::newRow("unknown protocol version")
            << QByteArray() << QByteArray("1999-01-01") << QByteArray() << QByteArray() << QStringLiteral("protocol version \"1999-01-01\"");
        QTest::newRow("JSON body answering something else")
            << QByteArray() << QByteArray() << QByteArray(R"({"jsonrpc":"2.0","id":"other","result":{}})") << QByteArray("application/json")
            << QStringLiteral("holds no answer to tool-list");
        QTest::newRow("JSON nested too deeply")
            << QByteArray() << QByteArray() << QByteArray(R"({"jsonrpc":"2.0","id":"tool-list","result":)") + QByteArray(600, '[') + QByteArray(600, ']') + "}"
            << QByteArray("application/json") << QStringLiteral("nested deeper than 512 levels");
        QTest::newRow("number out of range, id last")
            << QByteArray() << QByteArray() << QByteArray(R"({"result":{"tools":[],"n":1e400},"jsonrpc":"2.0","id":"tool-list"})")
            << QByteArray("application/json") << QStringLiteral("The server's answer could not be read: number overflow parsing '1e400'");
        QTest::newRow("error member as text")
            << QByteArray() << QByteArray() << QByteArray(R"({"jsonrpc":"2.0","id":"tool-list","error":"text"})") << QByteArray("application/json")
            << QStringLiteral("The server's answer could not be read: the \"error\" member must be a JSON object");
        QTest::newRow("an HTML page") << QByteArray() << QByteArray() << QByteArray("<html></html>") << QByteArray("text/html")
                                      << QStringLiteral("answered tools/list with neither JSON nor an event stream (text/html)");
    }
    void unusableAnswers()
    {
        QFETCH(QByteArray, sessionId);
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, listBody);
        QFETCH(QByteArray, listType);
        QFETCH(QString, failure);
        test::StreamablePeer peer;
        peer.protocolVersion = version;
        peer.before = [&](const test::RecordedRequest &request) -> std::optional<test::ScriptedReply> {
            if (!sessionId.isEmpty() && request.body.contains("\"initialize\"")) {
                test::ScriptedReply reply = test::ScriptedReply::json(200, R"({"jsonrpc":"2.0","id":"init","result":{"protocolVersion":"2025-06-18"}})");
                reply.headers.append({"Mcp-Session-Id", sessionId});
                return reply;
            }
            if (!listBody.isEmpty() && request.body.contains("\"tools/list\"")) {
                test::ScriptedReply reply = test::ScriptedReply::json(200, listBody);
                reply.headers = {{"Content-Type", listType}};
                return reply;
            }
            return std::nullopt;
        };
        QElapsedTimer timer;
        timer.start();
        const QString text = failureOf(createMcpClient(Json{{"command", toStd(peer.url())}}));
        QVERIFY2(text.contains(failure), qPrintable(text));
        QVERIFY(timer.elapsed() < 5000);
    }

    // A call given up (here stopped by its caller) closes its answer stream and tells the server.
    void stoppedCallLeavesNothingOpen()
    {
        test::StreamablePeer peer;
        peer.getStatus = 200; // a stream of the server's own stays open meanwhile
        const McpClientPtr client = test::runTask(openMcpClient(httpConfig(peer.url())));
        auto *transport = streamable(client);
        peer.before = [](const test::RecordedRequest &request) -> std::optional<test::ScriptedReply> {
            if (!request.body.contains("\"tools/call\""))
                return std::nullopt;
            test::ScriptedReply reply = test::ScriptedReply::stream("text/event-stream", ": working\n\n");
            reply.keepOpen = true;
            return reply;
        };
        QCOMPARE(transport->openStreamCount(), 1);
        CancellationToken stop;
        auto call = client->callTool(Json{{"message", "slow"}}, QStringLiteral("echo"), stop);
        QVERIFY(test::spinUntil([&] { return transport->openStreamCount() == 2; }));
        stop.cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError, test::runTask(std::move(call)));
        QCOMPARE(transport->openStreamCount(), 1); // the server's own stream only
        QVERIFY(test::spinUntil([&] { return !peer.requests("POST", QStringLiteral("notifications/cancelled")).isEmpty(); }));
        const Json notice = Json::parse(peer.requests("POST", QStringLiteral("notifications/cancelled")).first().body.toStdString());
        QVERIFY(notice["params"]["requestId"].get<std::string>().starts_with("tool-call-"));

        // The server sees its streams closed: the call's, then its own at the disconnect.
        QVERIFY(test::spinUntil([&] { return peer.server().closedByClient() >= 1; }));
        const int closedBefore = peer.server().closedByClient();
        test::runTask(client->disconnect());
        QCOMPARE(transport->openStreamCount(), 0);
        QVERIFY(test::spinUntil([&] { return peer.server().closedByClient() > closedBefore; }));
    }
};

TESSARY_TEST_CLASS(StreamableEverythingTest)
TESSARY_TEST_CLASS(StreamableScriptedTest)
#include "streamabletest.moc"
