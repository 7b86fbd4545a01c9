// Model calls over HTTP as services really behave: connections reused across calls, time limits
// on the injected clock, redirects, and replies from hostile or mistaken services, each played by
// a loopback server.

#include "base/clock.h"
#include "llm/llmclient.h"
#include "support/coroutinetest.h"
#include "support/testmain.h"
#include "transcript.h"

#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;

namespace {

// What a call gave: the text assembled from the records that arrived, and the failure after
// them as "message status: details" (empty when it succeeded).
struct Outcome
{
    QString text;
    QString error;
};

QString describe(const LLMException &error)
{
    return QStringLiteral("%1 %2: %3").arg(error.message()).arg(error.statusCode()).arg(error.details());
}

QCoro::Task<> readInto(std::shared_ptr<LlmClient> client, CancellationToken token, CallLimits limits,
                       std::vector<LlmResponse> *records)
{
    auto stream = client->streamComplete(userRequest(QStringLiteral("Hi")), token, limits);
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it)
        records->push_back(*it);
}

Outcome streamOutcome(const std::shared_ptr<LlmClient> &client, CallLimits limits = {})
{
    std::vector<LlmResponse> records;
    Outcome outcome;
    try {
        runTask(readInto(client, {}, limits, &records));
    } catch (const LLMException &error) {
        outcome.error = describe(error);
    }
    outcome.text = assembleReply(records);
    return outcome;
}

Outcome wholeOutcome(const std::shared_ptr<LlmClient> &client)
{
    LlmRequest request = userRequest(QStringLiteral("Hi"));
    request.options = LlmOptions::forTitle();
    Outcome outcome;
    try {
        outcome.text = runTask(client->complete(request)).firstContent().value_or(QString());
    } catch (const LLMException &error) {
        outcome.error = describe(error);
    }
    return outcome;
}

QByteArray gzip(const QByteArray &data)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray delta(const QByteArray &text, const QByteArray &finish = "null")
{
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text + "\"},\"finish_reason\":" + finish + "}]}\n\n";
}

// A server that accepts connections and reads requests but never answers.
class SilentServer : public QObject
{
public:
    SilentServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { m_received += socket->readAll(); });
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_closed; });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    bool gotRequest() const { return m_received.contains("\r\n\r\n"); }
    int closed() const { return m_closed; }

private:
    QTcpServer m_server;
    QByteArray m_received;
    int m_closed = 0;
};

// A loopback port whose accept queue is full: the kernel drops further connection attempts, so
// a client's connect neither succeeds nor fails, as with a host that drops packets.
class FullListener
{
public:
    FullListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 0);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Never accepted: these fill the queue (and its overflow) before the client comes.
        for (int i = 0; i < 4; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
            m_fillers.push_back(filler);
        }
    }
    ~FullListener()
    {
        for (int filler : m_fillers)
            ::close(filler);
        ::close(m_listener);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

// One call, whole or streamed, whose failure is kept as "message status: details" (empty on
// success).
QCoro::Task<> callKeepingError(std::shared_ptr<LlmClient> client, bool whole, CallLimits limits,
                               std::optional<QString> *error)
{
    std::vector<LlmResponse> records;
    try {
        if (whole)
            co_await client->complete(userRequest(QStringLiteral("Hi")), {}, limits);
        else
            co_await readInto(client, {}, limits, &records);
        *error = QString();
    } catch (const LLMException &failure) {
        *error = describe(failure);
    }
}

} // namespace

Q_DECLARE_METATYPE(tessary::test::ScriptedReply)

class LlmHttpTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The title request, two passes of a turn, a whole reply and the suggestions request: one
    // connection when the service keeps it alive.
    void callsShareOneConnection()
    {
        TestHttpServer server;
        server.setKeepAlive(true);
        QVERIFY(server.listen());
        const Transcript whole = loadTranscript(QStringLiteral("openai"), QStringLiteral("whole"));
        const Transcript stream = loadTranscript(QStringLiteral("openai"), QStringLiteral("stream"));
        const auto client = clientFor(LLMProvider::openai, server);
        for (int i = 0; i < 5; ++i) {
            const bool streamed = i % 2 == 1;
            server.enqueue(streamed ? stream.reply(64) : whole.reply());
            const Outcome outcome = streamed ? streamOutcome(client) : wholeOutcome(client);
            QCOMPARE(outcome.error, QString());
            QCOMPARE(outcome.text, streamed ? *stream.expectedText : *whole.expectedText);
        }
        QCOMPARE(server.requests().size(), 5);
        QCOMPARE(server.acceptedConnections(), 1);
    }

    void hostileReplies_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const int openai = int(LLMProvider::openai), claude = int(LLMProvider::claude), ollama = int(LLMProvider::ollama),
                  grok = int(LLMProvider::grok), deepseek = int(LLMProvider::deepseek);
        const QString cutOff = QStringLiteral("network_error 500: the reply was cut off");
        auto sse = [](const QByteArray &body) { return ScriptedReply::stream("text/event-stream", body, 40); };

        QTest::newRow("openai cut before its end") << openai << false << sse(delta("Hel") + delta("lo")) << "Hello" << cutOff;
        QTest::newRow("openai ended by finish_reason") << openai << false << sse(delta("Hel") + delta("lo", "\"stop\"")) << "Hello" << "";
        QTest::newRow("grok cut before its end") << grok << false << sse(delta("Hel")) << "Hel" << cutOff;
        QTest::newRow("deepseek cut before its end") << deepseek << false << sse(delta("Hel")) << "Hel" << cutOff;
        const QByteArray claudeStart = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"role\":\"assistant\"}}\n\n"
                                       "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n";
        QTest::newRow("claude cut before message_stop") << claude << false << sse(claudeStart) << "Hel" << cutOff;
        QTest::newRow("claude ended by message_stop")
            << claude << false << sse(claudeStart + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n") << "Hel" << "";
        const QByteArray ollamaLine = "{\"message\":{\"role\":\"assistant\",\"content\":\"Hel\"},\"done\":false}\n";
        QTest::newRow("ollama cut before done")
            << ollama << false << ScriptedReply::stream("application/x-ndjson", ollamaLine, 10) << "Hel" << cutOff;
        QTest::newRow("ollama ended by done")
            << ollama << false
            << ScriptedReply::stream("application/x-ndjson", ollamaLine + "{\"message\":{\"content\":\"\"},\"done\":true}\n", 10)
            << "Hel" << "";

        QTest::newRow("event that is not JSON")
            << openai << false << sse(delta("Hel") + "data: <html>" + QByteArray(300, 'x') + "</html>\n\n" + delta("lo")) << "Hel"
            << "unknown_error 500: the service sent an event that is not a JSON object: <html>" + QString(194, 'x');
        QTest::newRow("empty choices first and last")
            << openai << false
            << sse("data: {\"choices\":[],\"prompt_filter_results\":[{\"prompt_index\":0}]}\n\n" + delta("Hi") + delta("", "\"stop\"")
                   + "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":1,\"total_tokens\":2}}\n\ndata: [DONE]\n\n")
            << "Hi" << "";
        QTest::newRow("lone surrogate") << openai << false << sse(delta("a\\ud800b\\\\ud800") + delta("\\ud83d\\ude00", "\"stop\""))
                                        << QStringLiteral("a\uFFFDb\\ud800\U0001F600") << "";
        ScriptedReply html = ScriptedReply::json(200, "<html><body>Sign in to the network</body></html>");
        html.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        const QString notAModel = QStringLiteral("unknown_error 500: the service answered with text/html, not a model reply — check the URL");
        QTest::newRow("text/html 200 streamed") << openai << false << html << "" << notAModel;
        QTest::newRow("text/html 200 whole") << openai << true << html << "" << notAModel;
        ScriptedReply zipped = ScriptedReply::stream("text/event-stream", gzip(delta("Zip") + delta("ped", "\"stop\"")), 16);
        zipped.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        QTest::newRow("gzip stream") << openai << false << zipped << "Zipped" << "";
        // Compressed, they reach the reader in large pieces: records handed on together must not
        // nest the stack once per record.
        QByteArray burst;
        for (int i = 0; i < 100'000; ++i)
            burst += delta("a");
        ScriptedReply flood = ScriptedReply::stream("text/event-stream", gzip(burst + delta("", "\"stop\"")), 64 * 1024);
        flood.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        QTest::newRow("100,000 events at once") << openai << false << flood << QString(100'000, QLatin1Char('a')) << "";
        const Transcript whole = loadTranscript(QStringLiteral("openai"), QStringLiteral("whole"));
        ScriptedReply zippedWhole = ScriptedReply::json(200, gzip(whole.body));
        zippedWhole.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        QTest::newRow("gzip whole") << openai << true << zippedWhole << *whole.expectedText << "";
    }
    void hostileReplies()
    {
        QFETCH(int, provider);
        QFETCH(bool, whole);
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, text);
        QFETCH(QString, error);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(reply);
        const auto client = clientFor(LLMProvider(provider), server);
        const Outcome outcome = whole ? wholeOutcome(client) : streamOutcome(client);
        QCOMPARE(outcome.error, error);
        QCOMPARE(outcome.text, text);
    }

    // A line that never ends is refused at the framer's bound instead of growing with the sender.
    void endlessLineIsRefused()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        ScriptedReply endless = ScriptedReply::stream("text/event-stream", delta("Hel") + "data: " + QByteArray(40 << 20, 'x'), 1 << 20);
        endless.keepOpen = true;
        server.enqueue(endless);
        const Outcome outcome = streamOutcome(clientFor(LLMProvider::openai, server));
        QCOMPARE(outcome.text, QStringLiteral("Hel"));
        QCOMPARE(outcome.error, QStringLiteral("unknown_error 500: the reply holds a line, event or document larger than 32 MiB"));
        QVERIFY(spinUntil([&] { return server.closedByClient() == 1; }));
    }

    // Credentials stay with their origin: a redirect elsewhere is refused, with the key never
    // reaching the other host; one within the origin is followed.
    void redirects_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sameOrigin");
        QTest::newRow("whole 302 elsewhere") << true << 302 << false;
        QTest::newRow("whole 307 elsewhere") << true << 307 << false;
        QTest::newRow("stream 307 elsewhere") << false << 307 << false;
        QTest::newRow("whole 307 same origin") << true << 307 << true;
        QTest::newRow("stream 308 same origin") << false << 308 << true;
    }
    void redirects()
    {
        QFETCH(bool, whole);
        QFETCH(int, status);
        QFETCH(bool, sameOrigin);
        TestHttpServer service;
        TestHttpServer elsewhere;
        QVERIFY(service.listen() && elsewhere.listen());
        const QString target = (sameOrigin ? service : elsewhere).url(QStringLiteral("/moved")).toString();
        ScriptedReply redirect = ScriptedReply::json(status, "{}");
        redirect.headers.append(qMakePair(QByteArray("Location"), target.toUtf8()));
        service.enqueue(redirect);
        const Transcript transcript = loadTranscript(QStringLiteral("openai"), whole ? QStringLiteral("whole") : QStringLiteral("stream"));
        (sameOrigin ? service : elsewhere).enqueue(transcript.reply());
        const auto client = clientFor(LLMProvider::openai, service);
        const Outcome outcome = whole ? wholeOutcome(client) : streamOutcome(client);
        if (sameOrigin) {
            QCOMPARE(outcome.error, QString());
            QCOMPARE(outcome.text, *transcript.expectedText);
            QCOMPARE(service.requests().value(1).path, QByteArray("/moved"));
            return;
        }
        QCOMPARE(outcome.error, QStringLiteral("network_error %1: the service redirected to another host (%2); not followed")
                                    .arg(whole ? 400 : 500)
                                    .arg(target));
        QTest::qWait(50);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    // A service that accepts and never answers fails the call at the idle limit of the injected
    // clock; cancelling does not wait for it.
    void silentServiceTimesOut_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::newRow("stream") << false;
        QTest::newRow("whole") << true;
    }
    void silentServiceTimesOut()
    {
        QFETCH(bool, whole);
        SilentServer server;
        ManualClock clock;
        const CallLimits limits{&clock, 30s, 120s};
        const auto client = createLlmClient(QStringLiteral("k"), server.url(), QStringLiteral("m"), LLMProvider::openai);
        std::optional<QString> error;
        auto task = callKeepingError(client, whole, limits, &error);
        QVERIFY(spinUntil([&] { return server.gotRequest(); }));
        QTest::qWait(50); // the client's word that the request went out arrives after the bytes
        clock.advance(119s);
        QTest::qWait(20);
        QVERIFY(!error);
        clock.advance(1s);
        QVERIFY(spinUntil([&] { return error.has_value(); }));
        QCOMPARE(*error, QStringLiteral("network_error %1: the model service did not answer for 120 s").arg(whole ? 400 : 500));
        QVERIFY(spinUntil([&] { return server.closed() == 1; }));
    }

    // A connection that is never made fails the call at the connect limit of the injected clock.
    void unreachableServiceTimesOut_data() { silentServiceTimesOut_data(); }
    void unreachableServiceTimesOut()
    {
        QFETCH(bool, whole);
        FullListener listener;
        ManualClock clock;
        const auto client = createLlmClient(QStringLiteral("k"), listener.url(), QStringLiteral("m"), LLMProvider::openai);
        std::optional<QString> error;
        auto task = callKeepingError(client, whole, CallLimits{&clock, 30s, 120s}, &error);
        QTest::qWait(300); // the connection attempt is under way, and its packets dropped
        clock.advance(29s);
        QTest::qWait(20);
        QVERIFY(!error);
        clock.advance(1s);
        QVERIFY(spinUntil([&] { return error.has_value(); }));
        QCOMPARE(*error, QStringLiteral("network_error %1: could not connect to the model service within 30 s").arg(whole ? 400 : 500));
    }

    // After "[DONE]" the rest of the body gets a moment on the call's clock, so the connection can
    // serve the next call; a service that then holds the reply open does not hold the turn.
    void replyHeldOpenAfterItsEnd()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        ScriptedReply reply = ScriptedReply::stream("text/event-stream", delta("Hel") + delta("lo", "\"stop\"") + "data: [DONE]\n\n");
        reply.keepOpen = true;
        server.enqueue(reply);
        ManualClock clock;
        const auto client = clientFor(LLMProvider::openai, server);
        std::vector<LlmResponse> records;
        std::optional<QString> error;
        auto call = [](std::shared_ptr<LlmClient> client, CallLimits limits, std::vector<LlmResponse> *records,
                       std::optional<QString> *error) -> QCoro::Task<> {
            try {
                co_await readInto(client, {}, limits, records);
                *error = QString();
            } catch (const LLMException &failure) {
                *error = describe(failure);
            }
        };
        auto task = call(client, CallLimits{&clock, 30s, 120s}, &records, &error);
        QVERIFY(spinUntil([&] { return records.size() == 2; }));
        QTest::qWait(50);
        QVERIFY(!error);
        clock.advance(1s);
        QVERIFY(spinUntil([&] { return error.has_value(); }));
        QCOMPARE(*error, QString());
        QCOMPARE(assembleReply(records), QStringLiteral("Hello"));
        QVERIFY(spinUntil([&] { return server.closedByClient() == 1; }));
    }

    void cancelDoesNotWaitForTheLimit()
    {
        SilentServer server;
        ManualClock clock;
        const auto client = createLlmClient(QStringLiteral("k"), server.url(), QStringLiteral("m"), LLMProvider::openai);
        CancellationToken token;
        std::vector<LlmResponse> records;
        bool cancelled = false;
        auto call = [](std::shared_ptr<LlmClient> client, CancellationToken token, CallLimits limits,
                       std::vector<LlmResponse> *records, bool *cancelled) -> QCoro::Task<> {
            try {
                co_await readInto(client, token, limits, records);
            } catch (const CancelledError &) {
                *cancelled = true;
            }
        };
        auto task = call(client, token, CallLimits{&clock, 30s, 120s}, &records, &cancelled);
        QVERIFY(spinUntil([&] { return server.gotRequest(); }));
        token.cancel();
        QVERIFY(spinUntil([&] { return cancelled; }));
        QVERIFY(spinUntil([&] { return server.closed() == 1; }));
        QCOMPARE(clock.sleeperCount(), 0);
    }
};

TESSARY_TEST_CLASS(LlmHttpTest)
#include "llmhttptest.moc"
