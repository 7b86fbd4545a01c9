#include "peers.h"
#include "secretaddress.h"
#include "ssepeer.h"

#include "mcp/ssetransport.h"

#include "base/errors.h"
#include "support/coroutinetest.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;
using namespace tessary::mcp;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<SseTransport> sseClient(const QUrl &url, McpClientSettings settings = {})
{
    return std::make_unique<SseTransport>(McpServerConfig::fromJson(Json{{"command", toStd(url.toString())}}), settings);
}

// A task left running while the test moves the clock; its outcome is read afterwards.
template<typename T>
struct Running
{
    bool done = false;
    std::optional<T> value;
    QString error; // the error's text form
};

template<typename T>
std::shared_ptr<Running<T>> start(QCoro::Task<T> task)
{
    auto state = std::make_shared<Running<T>>();
    [](QCoro::Task<T> inner, std::shared_ptr<Running<T>> out) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(inner);
            else
                out->value = co_await std::move(inner);
        } catch (...) {
            out->error = errorText(std::current_exception());
        }
        out->done = true;
    }(std::move(task), state);
    return state;
}

QCoro::Task<Unit> ready(SseTransport *client)
{
    co_await client->connect();
    co_await client->waitUntilReady();
    co_return Unit{};
}

QByteArray answer(const Json &request, const char *result)
{
    return "{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::fromStdString(request["id"].dump()) + ",\"result\":" + result + "}";
}

} // namespace

// The event-stream transport against a peer that misbehaves on purpose, time under the test's hand.
class SseFaultTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Whatever a stream does wrong, the start fails within its limits and says why.
    void startFailsReadably_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("advanceMs");
        QTest::addColumn<QString>("error");
        QTest::newRow("never answers") << int(test::SsePeer::StreamMode::Silent) << 0 << 10'000
                                       << "TimeoutException: The MCP server at %1 did not answer within 10 s";
        QTest::newRow("headers, then nothing") << int(test::SsePeer::StreamMode::HeadersOnly) << 0 << 4'000
                                               << "TimeoutException: The MCP server at %1 named no message endpoint within 4 s";
        QTest::newRow("404") << int(test::SsePeer::StreamMode::Status) << 404 << 0
                             << "Exception: The MCP server at %1 answered its event stream with HTTP 404";
        QTest::newRow("empty 200") << int(test::SsePeer::StreamMode::Status) << 200 << 0
                                   << "Exception: The event stream of %1 ended without naming a message endpoint (HTTP 200)";
    }
    void startFailsReadably()
    {
        QFETCH(int, mode);
        QFETCH(int, status);
        QFETCH(int, advanceMs);
        QFETCH(QString, error);
        test::SsePeer peer;
        peer.mode = test::SsePeer::StreamMode(mode);
        peer.status = status;
        ManualClock clock;
        McpClientSettings settings;
        settings.clock = &clock;
        auto client = sseClient(peer.url(), settings);
        const auto started = start(ready(client.get()));
        QVERIFY(test::spinUntil([&] { return peer.streamRequests() == 1; }));
        QTest::qWait(50);
        if (advanceMs > 0) {
            QVERIFY(!started->done);
            clock.advance(std::chrono::milliseconds(advanceMs - 1));
            QTest::qWait(20);
            QVERIFY(!started->done);
            clock.advance(1ms);
        }
        QVERIFY(test::spinUntil([&] { return started->done; }));
        QCOMPARE(started->error, error.arg(peer.url().toString()));
        // A request after the failed start says the same, not that an endpoint is missing.
        if (advanceMs != 4'000) {
            const auto request = start(client->listTools());
            QVERIFY(test::spinUntil([&] { return request->done; }));
            QCOMPARE(request->error, error.arg(peer.url().toString()));
        }
        test::runTask(client->disconnect());
    }

    // The endpoint comes from the "endpoint" event only, however the stream is written; messages
    // arrive as unnamed or "message" events whatever their line ends and data lines.
    void eventsReadAsAnyServerWritesThem_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("reply"); // %1 stands for the answer's JSON
        const QByteArray early = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n\n";
        QTest::newRow("message event before the endpoint") << early << QByteArray("event: message\ndata: %1\n\n");
        QTest::newRow("unnamed event") << QByteArray() << QByteArray("data: %1\n\n");
        QTest::newRow("data without the space") << QByteArray() << QByteArray("event:message\ndata:%1\n\n");
        QTest::newRow("CRLF and a comment") << QByteArray(": keep-alive\r\n\r\n") << QByteArray("event: message\r\n: ping\r\ndata: %1\r\n\r\n");
        QTest::newRow("CR only") << QByteArray() << QByteArray("event: message\rdata: %1\r\r");
        QTest::newRow("other event names ignored")
            << QByteArray() << QByteArray("event: other\ndata: {\"jsonrpc\":\"2.0\",\"id\":\"r\",\"result\":{\"wrong\":true}}\n\ndata: %1\n\n");
        QTest::newRow("data over several lines") << QByteArray() << QByteArray("event: message\ndata: %2\n\n");
    }
    void eventsReadAsAnyServerWritesThem()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, reply);
        test::SsePeer peer;
        peer.firstEvents = before;
        peer.onPost = [&](const test::SsePeer::Post &post) {
            const Json request = Json::parse(post.body.toStdString());
            const QByteArray json = answer(request, "{\"ok\":\"yes\"}");
            QByteArray text = reply;
            text.replace("%1", json);
            QByteArray split = json;
            split.replace(",", "\ndata: ,"); // one data line per member, joined again with line feeds
            text.replace("%2", split);
            peer.send(text);
        };
        auto client = sseClient(peer.url());
        test::runTask(ready(client.get()));
        QCOMPARE(client->messageEndpoint(), peer.url(QStringLiteral("/messages?session=1")).toString());
        const JsonRpcMessage response = test::runTask(client->sendRequest(JsonRpcMessage::request(QStringLiteral("r"), QStringLiteral("x"))));
        QCOMPARE(toQString(response.result.value("ok", std::string())), QStringLiteral("yes"));
        test::runTask(client->disconnect());
    }

    // The server's own request is answered under its id exactly as sent: a number stays a number.
    void serverRequestAnsweredWithItsOwnId()
    {
        test::SsePeer peer;
        auto client = sseClient(peer.url());
        test::runTask(ready(client.get()));
        peer.sendMessage("{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"roots/list\"}");
        peer.sendMessage("{\"jsonrpc\":\"2.0\",\"id\":\"s-1\",\"method\":\"ping\"}");
        QVERIFY(test::spinUntil([&] { return peer.posts().size() == 2; }));
        QCOMPARE(peer.posts().at(0).body, QByteArray("{\"id\":0,\"jsonrpc\":\"2.0\",\"result\":{\"roots\":[]}}"));
        QCOMPARE(peer.posts().at(1).body, QByteArray("{\"id\":\"s-1\",\"jsonrpc\":\"2.0\",\"result\":{}}"));
        test::runTask(client->disconnect());
    }

    // A dropped stream ends its session: what waited on it fails at once, and the reopened
    // stream's endpoint carries the next request.
    void droppedStreamMovesToTheNewSession()
    {
        test::SsePeer peer;
        bool answering = false;
        peer.onPost = [&](const test::SsePeer::Post &post) {
            if (answering)
                peer.sendMessage(answer(Json::parse(post.body.toStdString()), "{\"session\":\"new\"}"));
        };
        ManualClock clock;
        McpClientSettings settings;
        settings.clock = &clock;
        auto client = sseClient(peer.url(), settings);
        test::runTask(ready(client.get()));
        const auto waiting = start(client->sendRequest(JsonRpcMessage::request(QStringLiteral("a"), QStringLiteral("x"))));
        QVERIFY(test::spinUntil([&] { return peer.posts().size() == 1; }));
        peer.dropStream();
        QVERIFY(test::spinUntil([&] { return waiting->done; }, 2s)); // at once, not at the request's limit
        QCOMPARE(waiting->error,
                 QStringLiteral("Exception: The MCP server at %1 ended the session before answering (its event stream closed)")
                     .arg(peer.url().toString()));

        QVERIFY(test::spinUntil([&] { return client->isReconnectPending(); }));
        clock.advance(1000ms);
        QVERIFY(test::spinUntil([&] { return client->messageEndpoint().has_value(); }));
        QCOMPARE(client->messageEndpoint().value_or(QStringLiteral("(none)")),
                 peer.url(QStringLiteral("/messages?session=%1").arg(peer.sessions())).toString());
        QVERIFY(peer.sessions() > 1);
        answering = true;
        const JsonRpcMessage response = test::runTask(client->sendRequest(JsonRpcMessage::request(QStringLiteral("b"), QStringLiteral("x"))));
        QCOMPARE(toQString(response.result.value("session", std::string())), QStringLiteral("new"));
        QCOMPARE(peer.posts().last().session, peer.sessions());
        test::runTask(client->disconnect());
    }

    // A message nested past the JSON depth bound is dropped; an answer that deep fails its
    // request; the stream reads on.
    void deeplyNestedMessages()
    {
        test::SsePeer peer;
        peer.onPost = [&](const test::SsePeer::Post &post) {
            const Json request = Json::parse(post.body.toStdString());
            const QByteArray nested = QByteArray(70'000, '[') + QByteArray(70'000, ']');
            peer.sendMessage("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":" + nested + "}");
            if (request["method"] == "deep")
                peer.sendMessage(answer(request, QByteArray(600, '[') + QByteArray(600, ']')));
            else
                peer.sendMessage(answer(request, "{}"));
        };
        auto client = sseClient(peer.url());
        test::runTask(ready(client.get()));
        try {
            test::runTask(client->sendRequest(JsonRpcMessage::request(QStringLiteral("d"), QStringLiteral("deep"))), 5s);
            QFAIL("an answer nested 600 levels deep was taken");
        } catch (const GeneralError &e) {
            QCOMPARE(e.text(), QStringLiteral("Exception: The server's answer could not be read: JSON nested deeper than 512 levels"));
        }
        const JsonRpcMessage next = test::runTask(client->sendRequest(JsonRpcMessage::request(QStringLiteral("n"), QStringLiteral("x"))));
        QCOMPARE(next.id, QStringLiteral("n"));
        test::runTask(client->disconnect());
    }

    // A POST that runs into the request limit reads as a timeout, and a tool call queued behind
    // it that was stopped meanwhile is never sent.
    void stuckPostTimesOutAndStoppedCallStaysUnsent()
    {
        test::SsePeer peer;
        peer.answerPosts = false;
        ManualClock clock;
        McpClientSettings settings;
        settings.clock = &clock;
        auto client = sseClient(peer.url(), settings);
        test::runTask(ready(client.get()));
        const auto first = start(client->callTool(Json::object(), QStringLiteral("first")));
        QVERIFY(test::spinUntil([&] { return peer.posts().size() == 1; }));
        CancellationToken stop;
        const auto queued = start(client->callTool(Json::object(), QStringLiteral("second"), stop));
        QTest::qWait(20);
        stop.cancel();
        QVERIFY(test::spinUntil([&] { return queued->done; }));
        QCOMPARE(queued->error, CancelledError().text());
        clock.advance(settings.requestTimeout);
        QVERIFY(test::spinUntil([&] { return first->done; }));
        QCOMPARE(first->error, QStringLiteral("TimeoutException: This request is pending and will be rejected!"));
        QTest::qWait(100);
        QCOMPARE(peer.posts().size(), 1);
        QCOMPARE(client->pendingRequestCount(), 0);
        test::runTask(client->disconnect());
    }

    // No failure message, failed state and log line of the event-stream transport shows the
    // address's user information, query or fragment.
    void secretsStayOutOfEveryMessage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown"); // what the failure says (%1: the stream's address as shown)
        QTest::addColumn<QString>("logged"); // what a log line says (%1 likewise)
        QTest::newRow("endpoint on another origin")
            << "endpoint" << "Refused the message endpoint http://127.0.0.2:1/m?…: it is not on the origin of %1?…" << "";
        QTest::newRow("message before the endpoint") << "early" << "" << "dropped a message that came before the endpoint from %1?…";
        QTest::newRow("message redirected to another origin")
            << "redirect" << "redirected the message to another origin (http://127.0.0.2:1/x?…)" << "";
        QTest::newRow("answer dropped and logged") << "unreadable" << "The server's answer could not be read: number overflow"
                                                   << "dropped a message of %1?… (id r-1)";
    }
    void secretsStayOutOfEveryMessage()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QFETCH(QString, logged);
        test::SsePeer peer;
        const QByteArray elsewhere = "http://u:pw-s3cret@127.0.0.2:1/m?token=t-s3cret#f-s3cret";
        if (path == QLatin1String("endpoint"))
            peer.firstEvents = "event: endpoint\ndata: " + elsewhere + "\n\n";
        if (path == QLatin1String("early"))
            peer.firstEvents = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n\n";
        if (path == QLatin1String("redirect")) {
            peer.postStatus = 307;
            peer.postLocation = QByteArray(elsewhere).replace("/m?", "/x?");
        }
        if (path == QLatin1String("unreadable"))
            peer.onPost = [&](const test::SsePeer::Post &) { peer.sendMessage(R"({"result":{"n":1e400},"jsonrpc":"2.0","id":"r-1"})"); };
        QUrl address = peer.url();
        const QString plain = address.toString();
        address = test::withSecrets(address);

        test::LogCapture log;
        McpClientSettings settings;
        settings.requestTimeout = 2s;
        auto client = sseClient(address, settings);
        QString failure; // the request's failure and every failed state the client published
        QObject::connect(client.get(), &McpClient::statusChanged, client.get(), [&](const ProcessState &state) {
            if (state.error)
                failure += errorText(state.error) + QLatin1Char('\n');
        });
        try {
            test::runTask(ready(client.get()));
            test::runTask(client->sendRequest(JsonRpcMessage::request(QStringLiteral("r-1"), QStringLiteral("tools/list"))));
        } catch (const std::exception &) {
            failure += errorText(std::current_exception());
        }
        test::runTask(client->disconnect());
        QVERIFY2(failure.contains(shown.contains(QLatin1String("%1")) ? shown.arg(plain) : shown), qPrintable(failure));
        QVERIFY2(!failure.contains(QLatin1String("s3cret")), qPrintable(failure));
        const QString lines = log.lines().join(QLatin1Char('\n'));
        QVERIFY2(lines.contains(logged.contains(QLatin1String("%1")) ? logged.arg(plain) : logged), qPrintable(lines));
        QVERIFY2(!lines.contains(QLatin1String("s3cret")), qPrintable(lines));
    }

    // A POST redirected to another origin is not followed, and the failure says why.
    void redirectToAnotherOriginRefused()
    {
        test::SsePeer peer;
        peer.postStatus = 307;
        peer.postLocation = "http://localhost:" + QByteArray::number(peer.port()) + "/elsewhere";
        auto client = sseClient(peer.url());
        test::runTask(ready(client.get()));
        try {
            test::runTask(client->sendMessage(JsonRpcMessage::notification(QStringLiteral("n"))));
            QFAIL("a redirect to another origin was followed");
        } catch (const GeneralError &e) {
            QCOMPARE(e.text(), QStringLiteral("Exception: The MCP server redirected the message to another origin (%1); not followed")
                                   .arg(QString::fromUtf8(peer.postLocation)));
        }
        QCOMPARE(peer.posts().size(), 1);
        test::runTask(client->disconnect());
    }
};

TESSARY_TEST_CLASS(SseFaultTest)
#include "ssefaulttest.moc"
