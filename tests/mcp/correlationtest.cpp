/*
 * Runs a client transport against a scripted peer under node and checks that each answer ends the
 * request with the same id, whatever its order, line ending or id type. Helpers build numbered or
 * plain requests, a transport or client sends them, and the test either blocks on runTask() or
 * turns the event loop with spinUntil() until detached coroutines have recorded their outcome.
 * Cases about time limits put a ManualClock into the settings, so there time passes by advance()
 * alone, and the limit must be running before the clock is moved.
 */
#include "peers.h"

#include "mcp/mcpcontroller.h"
#include "mcp/stdiotransport.h"

#include "base/errors.h"
#include "support/coroutinetest.h"
#include "support/jsoncompare.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;
using namespace tessary::mcp;
using namespace std::chrono_literals;

// Requests and responses find each other by id alone, through a real pipe to a scripted peer.
class CorrelationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<StdioTransport> startPeer(const QStringList &args, McpClientSettings settings = {})
    {
        // The peer script comes first and args follow it, so the first of args picks how the peer
        // behaves, for example "shuffle" with a count, or "script".
        auto transport = std::make_unique<StdioTransport>(
            McpServerConfig::fromJson(test::serverJson(QStringLiteral("node"), QStringList{test::scriptedPeer()} + args)), settings);
        // Connecting is finished before the transport is handed out, so callers may send at once.
        test::runTask(transport->connect());
        return transport;
    }

    static JsonRpcMessage request(const QString &id, const QString &method, Json params = Json::object())
    {
        return JsonRpcMessage::request(id, method, std::move(params));
    }

    // The number goes into the id and into the parameters: 7 gives the id "r-7" and {"n": 7}. The
    // echo brings both back, and answersNumbered() can tell a right id with a wrong body from a
    // true match.
    static JsonRpcMessage numberedRequest(int i)
    {
        return request(QStringLiteral("r-%1").arg(i), QStringLiteral("echo"), Json{{"n", i}});
    }

    static bool answersNumbered(const JsonRpcMessage &response, int i)
    {
        // A missing member reads as -1, which equals no number sent, since those start at 0. The
        // id is compared first, so a wrong id ends the check before the result is looked at.
        return response.id == QStringLiteral("r-%1").arg(i) && response.result.value(Json::json_pointer("/echo/n"), -1) == i;
    }

private Q_SLOTS:
    // Starts all requests before waiting for any, so that thousands of ids are open together and a
    // match by order of arrival would show up as wrong answers.
    void tenThousandOutstandingRequestsAnsweredInShuffledOrder()
    {
        constexpr int count = 10'000;
        // The peer is told the same count as the loop below sends; both come from one constant and
        // have to stay equal.
        auto transport = startPeer({QStringLiteral("shuffle"), QString::number(count)});
        int correct = 0;
        int finished = 0;
        // Coroutine lambdas stay free of string literals (a compiler fault with arrays in frames).
        auto one = [&](int i) -> QCoro::Task<> {
            // The message is built and the answer checked in static helpers, which keeps their
            // literals out of this coroutine's frame.
            const JsonRpcMessage sent = numberedRequest(i);
            const JsonRpcMessage response = co_await transport->sendRequest(sent);
            if (answersNumbered(response, i))
                ++correct;
            // Counted apart from correct answers: a mismatch then fails on the comparison below
            // instead of running into the 60 s wait.
            ++finished;
        };
        // A QCoro task starts running when called and goes on after its Task object is dropped.
        // The lambda and the locals it refers to must therefore live until the last answer, which
        // the spin below waits for.
        for (int i = 0; i < count; ++i)
            one(i);
        QVERIFY(test::spinUntil([&] { return finished == count; }, 60s));
        QCOMPARE(correct, count);
        // An answered request must also leave the table of open ones; a leftover entry would still
        // be counted here.
        QCOMPARE(transport->pendingRequestCount(), 0);
        QVERIFY(transport->standardErrorTail().last().startsWith(QLatin1String("chatter on standard error")));
        QCOMPARE(transport->status().type, ProcessStateType::running); // noise changed nothing
        test::runTask(transport->disconnect());
    }

    void answersAreReadWhateverTheirShape()
    {
        // Declared before the transport, hence destroyed after it: the settings hold only a
        // pointer to the clock.
        ManualClock clock;
        McpClientSettings settings;
        settings.clock = &clock;
        auto transport = startPeer({QStringLiteral("script")}, settings);

        // CR LF ends a line like LF does; a numeric id finds the request registered as text.
        const JsonRpcMessage crlf = test::runTask(transport->sendRequest(request(QStringLiteral("c1"), QStringLiteral("crlf"))));
        QCOMPARE(crlf.id, QStringLiteral("c1"));
        const JsonRpcMessage numeric = test::runTask(transport->sendRequest(request(QStringLiteral("5"), QStringLiteral("numeric"))));
        TESSARY_COMPARE_JSON(numeric.result, (Json{{"numeric", true}}));
        // An error member completes the request like a result does.
        const JsonRpcMessage failed = test::runTask(transport->sendRequest(request(QStringLiteral("f"), QStringLiteral("fail"))));
        QVERIFY(failed.result.is_null());
        QCOMPARE(failed.error->code, -32000);
        QCOMPARE(failed.error->message, QStringLiteral("it failed"));

        // A response split over two lines is dropped: the request ends at its limit.
        std::exception_ptr splitError;
        // Set on success and on failure alike, so a request that ended without an error is noticed
        // too and is not mistaken for one still waiting.
        bool splitDone = false;
        [&]() -> QCoro::Task<> {
            try {
                co_await transport->sendRequest(request(QString::fromLatin1("s1"), QString::fromLatin1("split")));
            } catch (...) {
                splitError = std::current_exception();
            }
            splitDone = true;
        }();
        // The limit must already be sleeping on the clock. Advancing earlier would move time
        // before the deadline is set, and the sum below would fall short of it.
        QVERIFY(test::spinUntil([&] { return clock.sleeperCount() > 0; }));
        QTest::qWait(100); // the split halves arrive and are dropped
        QVERIFY(!splitDone);
        // The settings change nothing but the clock, so the default limit applies: 29 999 ms leave
        // the request open, and one more makes the full 30 000 ms.
        clock.advance(29'999ms);
        QVERIFY(!splitDone);
        clock.advance(1ms);
        QVERIFY(test::spinUntil([&] { return splitDone; }));
        QCOMPARE(errorText(splitError), QStringLiteral("TimeoutException: Request timed out: s1"));
        QCOMPARE(transport->pendingRequestCount(), 0);
        test::runTask(transport->disconnect());
    }

    // A server's own limits take the place of the defaults, tools/call has its own, and the
    // error says which one ran out.
    void serverLimitsNameTheLimitThatRanOut_data()
    {
        QTest::addColumn<bool>("toolCall");
        QTest::addColumn<int>("limitSeconds");
        QTest::addColumn<QString>("said");
        // The seconds repeat toolTimeoutSeconds and timeoutSeconds from the test below, and the
        // text repeats them again; a change to one needs all three.
        QTest::newRow("tools/call") << true << 7 << "the 7 s limit for tool calls ran out";
        QTest::newRow("other request") << false << 3 << "the 3 s limit for requests ran out";
    }
    void serverLimitsNameTheLimitThatRanOut()
    {
        QFETCH(bool, toolCall);
        QFETCH(int, limitSeconds);
        QFETCH(QString, said);
        ManualClock clock;
        McpClientSettings settings;
        settings.clock = &clock;
        settings.callTimeout = 120s; // the app's default, here replaced by the server's own
        // Neither request may be answered, or no limit could run out: the tool call relies on the
        // "busy" argument, the other one on its method "silent".
        Json server = test::serverJson(QStringLiteral("node"), {test::scriptedPeer(), QStringLiteral("script"), QStringLiteral("busy")});
        server["timeoutSeconds"] = 3;
        server["toolTimeoutSeconds"] = 7;
        const McpClientPtr client = makeMcpClient(McpServerConfig::fromJson(server), settings);
        test::runTask(client->connect());
        bool done = false;
        QString error;
        // The task starts here, before it is awaited, so the request is already under way when the
        // coroutine below picks it up.
        QCoro::Task<JsonRpcMessage> waiting = toolCall ? client->callTool(Json::object(), QStringLiteral("t"))
                                                       : client->sendRequest(request(QStringLiteral("s1"), QStringLiteral("silent")));
        // The state comes in as parameters, not captures: the closure is a temporary that is gone
        // after this statement, while parameters live in the coroutine's frame. The two references
        // point at locals that outlast the wait.
        [](QCoro::Task<JsonRpcMessage> task, bool &finished, QString &text) -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (...) {
                text = errorText(std::current_exception());
            }
            finished = true;
        }(std::move(waiting), done, error);
        QTest::qWait(500); // written: the limit runs
        clock.advance(std::chrono::seconds(limitSeconds) - 1ms);
        // Turns the event loop so that a limit ending too early gets the chance to set the flag;
        // 6999 ms have passed for the tool call, 2999 ms for the other request.
        QTest::qWait(20);
        QVERIFY(!done);
        clock.advance(1ms);
        QVERIFY(test::spinUntil([&] { return done; }));
        // A normal answer leaves the text empty and fails here, and so does a timeout that names
        // the wrong limit.
        QVERIFY2(error.startsWith(QLatin1String("TimeoutException: ")) && error.contains(said), qPrintable(error));
        test::runTask(client->disconnect());
    }

    // Runs on the real clock, as the lateness is produced by the peer's own delay.
    void lateAnswerIsIgnoredAfterTheLimit()
    {
        McpClientSettings settings;
        settings.requestTimeout = 500ms; // room for the echo below on a busy machine
        auto transport = startPeer({QStringLiteral("script")}, settings);
        // The answer is asked for after 800 ms and the limit is 500 ms, so it comes about 300 ms
        // after the request was given up.
        QVERIFY_THROWS_EXCEPTION(TimeoutError, test::runTask(transport->sendRequest(request(QStringLiteral("l1"), QStringLiteral("late"), Json{{"ms", 800}}))));
        // Together with the 500 ms already spent this makes about 1100 ms, well past the answer's
        // 800 ms.
        QTest::qWait(600); // the late answer arrives and finds nobody
        QCOMPARE(transport->pendingRequestCount(), 0);
        const JsonRpcMessage next = test::runTask(transport->sendRequest(request(QStringLiteral("l2"), QStringLiteral("echo"))));
        QCOMPARE(next.id, QStringLiteral("l2"));
        test::runTask(transport->disconnect());
    }

    // The peer puts the client's replies to its own three requests into the result of "ask", so
    // one round trip shows what the client wrote back.
    void serverRequestsAreAnswered()
    {
        auto transport = startPeer({QStringLiteral("script")});
        const JsonRpcMessage response = test::runTask(transport->sendRequest(request(QStringLiteral("ask"), QStringLiteral("ask"))));
        const Json answers = response.result["answers"];
        QCOMPARE(answers.size(), 3u);
        // The three replies differ in kind: an empty result, an empty list of roots, and the
        // JSON-RPC error for an unknown method with its data written out as null.
        TESSARY_COMPARE_JSON(answers[0], Json::parse("{\"id\":\"srv-1\",\"jsonrpc\":\"2.0\",\"result\":{}}"));
        TESSARY_COMPARE_JSON(answers[1], Json::parse("{\"id\":\"srv-2\",\"jsonrpc\":\"2.0\",\"result\":{\"roots\":[]}}"));
        TESSARY_COMPARE_JSON(answers[2], Json::parse("{\"id\":\"srv-3\",\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"Method not found\",\"data\":null}}"));
        test::runTask(transport->disconnect());
    }

    // One listTools() call gathers the pages into one result. The exact comparison also proves
    // that no cursor is left over in it.
    void toolListFollowsCursors()
    {
        auto paged = startPeer({QStringLiteral("script")});
        const JsonRpcMessage three = test::runTask(paged->listTools());
        TESSARY_COMPARE_JSON(three.result, Json::parse("{\"tools\":[{\"name\":\"t1\",\"inputSchema\":{\"type\":\"object\"}},{\"name\":\"t2\",\"inputSchema\":{\"type\":\"object\"}},{\"name\":\"t3\",\"inputSchema\":{\"type\":\"object\"}}]}"));
        test::runTask(paged->disconnect());

        // A server that never stops paging is read for 100 pages, no more.
        auto endless = startPeer({QStringLiteral("script"), QStringLiteral("endless")});
        // This peer gives one tool a page, so 100 pages make 100 tools, and index 99 holds "t100".
        const JsonRpcMessage capped = test::runTask(endless->listTools());
        QCOMPARE(capped.result["tools"].size(), 100u);
        QVERIFY(capped.result["tools"][99]["name"] == "t100");
        // The cursor of the last page read is left out as well, so the capped list looks complete
        // to the caller.
        QVERIFY(!capped.result.contains("nextCursor"));
        test::runTask(endless->disconnect());
    }

    void requestWithoutIdIsRefusedUnwritten()
    {
        auto transport = startPeer({QStringLiteral("script")});
        try {
            // Built directly with a null QString as id; the refusal is thrown out of the awaited
            // task.
            test::runTask(transport->sendRequest(JsonRpcMessage::request(QString(), QStringLiteral("echo"))));
            QFAIL("an empty id was accepted");
        } catch (const InvalidArgumentError &e) {
            QCOMPARE(e.text(), QStringLiteral("Invalid argument(s): Message ID is required!"));
        }
        // The refusal must come before the request is registered, or an entry without an owner
        // would remain.
        QCOMPARE(transport->pendingRequestCount(), 0);
        test::runTask(transport->disconnect());
    }

    // Tool calls in one millisecond get distinct ids; a cancelled call ends at once.
    void toolCallIdsAndCancellation()
    {
        // The starting time in milliseconds is what the expected ids below contain; the two have
        // to match.
        ManualClock clock(1'735'732'800'123);
        McpClientSettings settings;
        settings.clock = &clock;
        auto transport = startPeer({QStringLiteral("script")}, settings);

        QList<JsonRpcMessage> responses;
        auto call = [&]() -> QCoro::Task<> {
            responses.append(co_await transport->callTool(Json::object(), QString::fromLatin1("echo")));
        };
        // The clock stands still between the three calls, so they share one millisecond and only a
        // suffix can tell their ids apart.
        call();
        call();
        call();
        QVERIFY(test::spinUntil([&] { return responses.size() == 3; }));
        QStringList ids;
        for (const JsonRpcMessage &response : responses) {
            ids.append(*response.id);
            // Each call's progress token is its own id, so that its progress reaches it alone.
            TESSARY_COMPARE_JSON(response.result["echo"], (Json{{"name", "echo"}, {"arguments", Json::object()},
                                                                 {"_meta", {{"progressToken", toStd(*response.id)}}}}));
        }
        // Answers may come in another order than the calls. Sorting puts the bare id first, being
        // a prefix of the others, then "-2" and "-3".
        ids.sort();
        QCOMPARE(ids, (QStringList{"tool-call-1735732800123", "tool-call-1735732800123-2", "tool-call-1735732800123-3"}));

        CancellationToken token;
        std::exception_ptr error;
        bool ended = false;
        [&]() -> QCoro::Task<> {
            try {
                co_await transport->sendRequest(request(QString::fromLatin1("never"), QString::fromLatin1("silent")), token);
            } catch (...) {
                error = std::current_exception();
            }
            ended = true;
        }();
        // Waits until the request is registered and its limit is running, so the cancellation has
        // both to clear away.
        QVERIFY(test::spinUntil([&] { return transport->pendingRequestCount() == 1 && clock.sleeperCount() > 0; }));
        token.cancel();
        // The manual clock is not moved, so the end can come from the token alone and not from the
        // request limit.
        QVERIFY(test::spinUntil([&] { return ended; }, 1s));
        QVERIFY_THROWS_EXCEPTION(CancelledError, std::rethrow_exception(error));
        QCOMPARE(transport->pendingRequestCount(), 0);
        test::runTask(transport->disconnect());
    }
};

TESSARY_TEST_CLASS(CorrelationTest)
#include "correlationtest.moc"
