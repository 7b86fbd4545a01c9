// Streamed replies: every transcript read whole, byte by byte, split at every position and with
// other line ends gives the same records; error statuses, error events, refused and dropped
// connections, and cancellation.

#include "llm/llmclient.h"
#include "llm/streamreader.h"
#include "support/coroutinetest.h"
#include "support/testmain.h"
#include "transcript.h"

#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace tessary;
using namespace tessary::test;

namespace {

std::vector<LlmResponse> readPieces(const LlmClient &client, const QList<QByteArray> &pieces)
{
    StreamReader reader(client);
    std::vector<LlmResponse> records;
    for (const QByteArray &piece : pieces) {
        if (reader.isDone())
            break;
        reader.push(piece, records);
    }
    reader.finish(records);
    return records;
}

QList<QByteArray> bytewise(const QByteArray &body)
{
    QList<QByteArray> pieces;
    for (char c : body)
        pieces.append(QByteArray(1, c));
    return pieces;
}


void addTranscriptRows(std::initializer_list<const char *> names)
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("name");
    for (const LLMProvider provider : allProviders()) {
        for (const char *name : names) {
            const QString providerText = providerName(provider);
            const QString stem = providerText + QLatin1Char('/') + QLatin1String(name);
            if (QFile::exists(fixturePath(stem + QStringLiteral(".head"))))
                QTest::newRow(qPrintable(stem)) << int(provider) << QString::fromLatin1(name);
        }
    }
}

quint16 refusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

class LlmStreamTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitAnywhere_data() { addTranscriptRows({"stream", "whole"}); }
    void splitAnywhere()
    {
        QFETCH(int, provider);
        QFETCH(QString, name);
        const auto client = createLlmClient(QStringLiteral("k"), QString(), QStringLiteral("m"), LLMProvider(provider));
        const Transcript transcript = loadTranscript(providerName(LLMProvider(provider)), name);
        const auto reference = readPieces(*client, {transcript.body});
        QVERIFY(!reference.empty());
        QVERIFY(transcript.expectedText);
        QCOMPARE(assembleReply(reference), *transcript.expectedText);

        QVERIFY(readPieces(*client, bytewise(transcript.body)) == reference);
        QByteArray crlf = transcript.body;
        crlf.replace("\n", "\r\n");
        QByteArray cr = transcript.body;
        cr.replace('\n', '\r');
        for (const QByteArray &body : {transcript.body, crlf, cr}) {
            QVERIFY(readPieces(*client, bytewise(body)) == reference);
            for (qsizetype at = 1; at < body.size(); ++at) {
                if (readPieces(*client, {body.left(at), body.mid(at)}) != reference)
                    QFAIL(qPrintable(QStringLiteral("records differ when split at byte %1").arg(at)));
            }
        }
    }

    void overHttp_data() { addTranscriptRows({"stream", "whole"}); }
    void overHttp()
    {
        QFETCH(int, provider);
        QFETCH(QString, name);
        TestHttpServer server;
        QVERIFY(server.listen());
        const auto client = clientFor(LLMProvider(provider), server);
        const Transcript transcript = loadTranscript(providerName(LLMProvider(provider)), name);
        const auto reference = readPieces(*client, {transcript.body});
        for (int pieceSize : {0, 1, 7}) {
            server.enqueue(transcript.reply(pieceSize));
            const auto records = collectStream(client, userRequest(QStringLiteral("Hi")));
            QVERIFY2(records == reference, qPrintable(QStringLiteral("piece size %1").arg(pieceSize)));
        }
        QCOMPARE(server.requests().size(), 3);
        const RecordedRequest &request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, client->endpointPath().toUtf8()); // the provider's own path on a loopback URL
        QCOMPARE(request.header("authorization"), provider == int(LLMProvider::claude) ? QByteArray() : QByteArray("Bearer sk-test"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        const auto body = parseJson(request.body);
        QVERIFY(body && body->is_object());
        QVERIFY(body->value("stream", false));
    }

    void errorStatus_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("details");
        QTest::newRow("openai 400") << int(LLMProvider::openai) << "error-400" << 400
                                    << "HTTP 400: Invalid value for 'max_tokens': must be a positive integer.";
        QTest::newRow("openai 401") << int(LLMProvider::openai) << "error-401" << 401
                                    << "HTTP 401: Incorrect API key provided: sk-test. You can find your API key at "
                                       "https://platform.openai.com/account/api-keys.";
        QTest::newRow("openai 429") << int(LLMProvider::openai) << "error-429" << 429
                                    << "HTTP 429: Rate limit reached for gpt-4o in organization org-abc on tokens per "
                                       "min (TPM): Limit 30000, Used 29950, Requested 1163. Please try again in 2.226s.";
        QTest::newRow("openai 500") << int(LLMProvider::openai) << "error-500" << 500
                                    << "HTTP 500: The server had an error while processing your request. Sorry about that!";
        QTest::newRow("deepseek 401") << int(LLMProvider::deepseek) << "error-401" << 401
                                      << "HTTP 401: Authentication Fails, Your api key: ****test is invalid";
        QTest::newRow("deepseek 400") << int(LLMProvider::deepseek) << "error-400" << 400 << "HTTP 400: Model Not Exist";
        QTest::newRow("grok 400") << int(LLMProvider::grok) << "error-400" << 400
                                  << "HTTP 400: Incorrect API key provided: xa***st. You can obtain an API key from "
                                     "https://console.x.ai.";
        QTest::newRow("grok 429") << int(LLMProvider::grok) << "error-429" << 429
                                  << "HTTP 429: Your team has either used all available credits or reached its monthly "
                                     "spending limit.";
        QTest::newRow("ollama 404") << int(LLMProvider::ollama) << "error-404" << 404
                                    << "HTTP 404: model \"llama9\" not found, try pulling it first";
        QTest::newRow("ollama 400") << int(LLMProvider::ollama) << "error-400" << 400 << "HTTP 400: invalid options: num_predict";
        QTest::newRow("ollama 500") << int(LLMProvider::ollama) << "error-500" << 500
                                    << "HTTP 500: llama runner process has terminated: signal: killed";
        QTest::newRow("claude 400") << int(LLMProvider::claude) << "error-400" << 400 << "HTTP 400: max_tokens: Field required";
        QTest::newRow("claude 401") << int(LLMProvider::claude) << "error-401" << 401 << "HTTP 401: invalid x-api-key";
        QTest::newRow("claude 429") << int(LLMProvider::claude) << "error-429" << 429
                                    << "HTTP 429: Number of request tokens has exceeded your per-minute rate limit";
        QTest::newRow("claude 529") << int(LLMProvider::claude) << "error-529" << 529 << "HTTP 529: Overloaded";
    }
    void errorStatus()
    {
        QFETCH(int, provider);
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(QString, details);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(loadTranscript(providerName(LLMProvider(provider)), name).reply(5));
        try {
            collectStream(clientFor(LLMProvider(provider), server), userRequest(QStringLiteral("Hi")));
            QFAIL("the stream did not fail");
        } catch (const LLMException &error) {
            QCOMPARE(error.message(), QStringLiteral("http_error"));
            QCOMPARE(error.statusCode(), status);
            QCOMPARE(error.details(), details);
        }
    }

    void errorStatusReadsAtMost64KiB()
    {
        // An endless error body: the message is looked for in its first 64 KiB, then the
        // connection is dropped.
        TestHttpServer server;
        QVERIFY(server.listen());
        ScriptedReply reply = ScriptedReply::stream("text/plain", QByteArray(100 * 1024, 'x'), 16 * 1024, 1);
        reply.status = 503;
        reply.keepOpen = true;
        server.enqueue(reply);
        try {
            collectStream(clientFor(LLMProvider::openai, server), userRequest(QStringLiteral("Hi")));
            QFAIL("the stream did not fail");
        } catch (const LLMException &error) {
            QCOMPARE(error.statusCode(), 503);
            QCOMPARE(error.details(), QStringLiteral("HTTP 503: Scripted"));
        }
        QVERIFY(spinUntil([&] { return server.closedByClient() == 1; }));
    }

    void errorEventInsideStream_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("before");
        QTest::newRow("claude overloaded") << int(LLMProvider::claude) << 529 << "Overloaded" << "Partial";
        QTest::newRow("ollama runner") << int(LLMProvider::ollama) << 500
                                       << "an error was encountered while running the model: unexpected EOF" << "The sky";
    }
    void errorEventInsideStream()
    {
        QFETCH(int, provider);
        QFETCH(int, status);
        QFETCH(QString, details);
        QFETCH(QString, before);
        const auto client = createLlmClient(QStringLiteral("k"), QString(), QStringLiteral("m"), LLMProvider(provider));
        const Transcript transcript = loadTranscript(providerName(LLMProvider(provider)), QStringLiteral("stream-error"));
        StreamReader reader(*client);
        std::vector<LlmResponse> records;
        try {
            reader.push(transcript.body, records);
            reader.finish(records);
            QFAIL("the error event was not raised");
        } catch (const LLMException &error) {
            QCOMPARE(error.message(), QStringLiteral("provider_error"));
            QCOMPARE(error.statusCode(), status);
            QCOMPARE(error.details(), details);
        }
        QCOMPARE(assembleReply(records), before);
    }

    // Bytes that are not UTF-8 end the stream, wherever in a frame they stand.
    void frameBytesMustBeUtf8_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        const QByteArray ascii(40, 'a');
        QTest::newRow("ASCII") << ascii << true;
        QTest::newRow("two- to four-byte characters late in the frame") << ascii + "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80" << true;
        QTest::newRow("stray continuation byte early") << QByteArray("a\x80") << false;
        QTest::newRow("stray continuation byte late") << ascii + "\x80" << false;
        QTest::newRow("cut character after a good one") << ascii + "\xc3\xa9\xe6\x97" << false;
        QTest::newRow("overlong slash") << ascii + "\xc0\xaf" << false;
        QTest::newRow("encoded surrogate") << ascii + "\xed\xa0\x80" << false;
    }
    void frameBytesMustBeUtf8()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const auto client = createLlmClient(QStringLiteral("k"), QString(), QStringLiteral("m"), LLMProvider::openai);
        StreamReader reader(*client);
        std::vector<LlmResponse> records;
        try {
            reader.push("data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n", records);
            QVERIFY2(valid, "bytes that are not UTF-8 were read");
            QCOMPARE(assembleReply(records), QString::fromUtf8(text));
        } catch (const LLMException &error) {
            QVERIFY2(!valid, qPrintable(error.details()));
            QCOMPARE(error.message(), QStringLiteral("unknown_error"));
            QCOMPARE(error.statusCode(), 500);
        }
    }

    void refusedConnection()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(refusedPort());
        const auto client = createLlmClient(std::nullopt, url, QStringLiteral("m"), LLMProvider::ollama);
        try {
            collectStream(client, userRequest(QStringLiteral("Hi")));
            QFAIL("the stream did not fail");
        } catch (const LLMException &error) {
            QCOMPARE(error.message(), QStringLiteral("network_error"));
            QCOMPARE(error.statusCode(), 500);
            QCOMPARE(error.details(), QStringLiteral("Connection refused"));
        }
    }

    // A key pasted with a line break must not split the request into headers of its own.
    void keyWithALineBreakIsNeverSent()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        const auto client = createLlmClient(QStringLiteral("sk-1\r\nX-Injected: yes"), server.url().toString(),
                                            QStringLiteral("m"), LLMProvider::openai);
        try {
            collectStream(client, userRequest(QStringLiteral("Hi")));
            QFAIL("the stream did not fail");
        } catch (const LLMException &error) {
            QCOMPARE(error.message(), QStringLiteral("unknown_error"));
            QCOMPARE(error.statusCode(), 500);
        }
        QTest::qWait(50);
        QVERIFY(server.requests().isEmpty());
    }

    void droppedConnectionFailsAfterTheRecordsBefore()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        Transcript transcript = loadTranscript(QStringLiteral("openai"), QStringLiteral("stream"));
        ScriptedReply reply = transcript.reply(64);
        reply.chunked = false; // a declared length that never arrives
        reply.dropAfterBytes = int(transcript.body.indexOf("\n\n", transcript.body.indexOf("Gr")) + 2);
        server.enqueue(reply);
        auto read = [](std::shared_ptr<LlmClient> client, std::vector<LlmResponse> *records) -> QCoro::Task<> {
            auto stream = client->streamComplete(userRequest(QStringLiteral("Hi")));
            for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it)
                records->push_back(*it);
        };
        std::vector<LlmResponse> records;
        try {
            runTask(read(clientFor(LLMProvider::openai, server), &records));
            QFAIL("the stream did not fail");
        } catch (const LLMException &error) {
            QCOMPARE(error.message(), QStringLiteral("network_error"));
            QCOMPARE(error.statusCode(), 500);
        }
        QCOMPARE(assembleReply(records), QStringLiteral("Grüße"));
    }

    void cancelClosesTheConnection_data()
    {
        QTest::addColumn<bool>("whileWaiting");
        QTest::newRow("between records") << false;
        QTest::newRow("while waiting for the next") << true;
    }
    void cancelClosesTheConnection()
    {
        QFETCH(bool, whileWaiting);
        TestHttpServer server;
        QVERIFY(server.listen());
        // Two events, then the stream stays open as a slow model would keep it.
        const QByteArray body = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
                                "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n";
        ScriptedReply reply = ScriptedReply::stream("text/event-stream", body);
        reply.keepOpen = true;
        server.enqueue(reply);
        const auto client = clientFor(LLMProvider::openai, server);
        CancellationToken token;
        auto read = [](std::shared_ptr<LlmClient> client, CancellationToken token, bool whileWaiting,
                       QStringList *seen) -> QCoro::Task<> {
            auto stream = client->streamComplete(userRequest(QStringLiteral("Hi")), token);
            for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
                seen->append((*it).firstContent().value_or(QString()));
                if (!whileWaiting)
                    token.cancel();
                else if (seen->size() == 2)
                    QTimer::singleShot(20, [token] { token.cancel(); });
            }
        };
        QStringList seen;
        QVERIFY_THROWS_EXCEPTION(CancelledError, runTask(read(client, token, whileWaiting, &seen)));
        QCOMPARE(seen, whileWaiting ? QStringList({"a", "b"}) : QStringList({"a"}));
        QVERIFY(spinUntil([&] { return server.closedByClient() == 1; }));
    }

    void lastOwnerMayLetGoWhenTheStreamEnds()
    {
        // The stream ends inside the reply's last signal; the client, and with it the HTTP client
        // that owns the reply, is released right there.
        TestHttpServer server;
        QVERIFY(server.listen());
        const Transcript transcript = loadTranscript(QStringLiteral("openai"), QStringLiteral("stream"));
        server.enqueue(transcript.reply());
        auto read = [](QString url) -> QCoro::Task<QString> {
            auto client = createLlmClient(QStringLiteral("k"), url, QStringLiteral("m"), LLMProvider::openai);
            auto stream = client->streamComplete(userRequest(QStringLiteral("Hi")));
            client.reset();
            std::vector<LlmResponse> records;
            for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it)
                records.push_back(*it);
            co_return assembleReply(records);
        };
        QCOMPARE(runTask(read(server.url().toString())), *transcript.expectedText);
        QVERIFY(spinUntil([&] { return server.openConnections() == 0; }));
    }

    void droppingTheStreamClosesTheConnection()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        ScriptedReply reply = ScriptedReply::stream("text/event-stream", "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n");
        reply.keepOpen = true;
        server.enqueue(reply);
        auto readOne = [](std::shared_ptr<LlmClient> client) -> QCoro::Task<QString> {
            auto stream = client->streamComplete(userRequest(QStringLiteral("Hi")));
            auto it = co_await stream.begin();
            co_return (*it).firstContent().value_or(QString());
        };
        QCOMPARE(runTask(readOne(clientFor(LLMProvider::openai, server))), QStringLiteral("a"));
        QVERIFY(spinUntil([&] { return server.closedByClient() == 1; }));
    }
};

TESSARY_TEST_CLASS(LlmStreamTest)
#include "llmstreamtest.moc"
