// Model calls over HTTP as services really behave: connections reused across calls, time limits
// on the injected clock, redirects, and replies from hostile or mistaken services, each played by
// a loopback server.

#include "base/clock.h"
#include "llm/llmclient.h"
#include "support/coroutinetest.h"
#include "support/testmain.h"
#include "transcript.h"

#include <QScopeGuard>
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

// Joins the three parts of an error into one text that a table row can hold, such as "http_error
// 401: HTTP 401: Scripted".
QString describe(const LLMException &error)
{
    return QStringLiteral("%1 %2: %3").arg(error.message()).arg(error.statusCode()).arg(error.details());
}

// Client, token and limits are taken by value, so the coroutine holds its own copies while it is
// suspended. The records go to the caller's vector, which must outlive the task and keeps what
// arrived when the stream throws.
QCoro::Task<> readInto(std::shared_ptr<LlmClient> client, CancellationToken token, CallLimits limits,
                       std::vector<LlmResponse> *records)
{
    auto stream = client->streamComplete(userRequest(QStringLiteral("Hi")), token, limits);
    // Both the first record and each step to the next may have to wait for the network, so they
    // are awaited; a range-based for loop cannot do that.
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it)
        records->push_back(*it);
}

// Runs one streamed call to its end. Text and error can both be set: a stream that fails midway
// still shows what came before. Anything other than an LLMException passes through to the test.
Outcome streamOutcome(const std::shared_ptr<LlmClient> &client, CallLimits limits = {})
{
    std::vector<LlmResponse> records;
    Outcome outcome;
    try {
        // The empty braces make a token that nobody cancels.
        runTask(readInto(client, {}, limits, &records));
    } catch (const LLMException &error) {
        outcome.error = describe(error);
    }
    // This stands after the try block so that the text is also assembled when the stream has
    // failed.
    outcome.text = assembleReply(records);
    return outcome;
}

// The counterpart for a call answered in one piece. A failure leaves the text empty, since there
// are no records to fall back on.
Outcome wholeOutcome(const std::shared_ptr<LlmClient> &client, CallLimits limits = {})
{
    LlmRequest request = userRequest(QStringLiteral("Hi"));
    request.options = LlmOptions::forTitle();
    Outcome outcome;
    try {
        outcome.text = runTask(client->complete(request, {}, limits)).firstContent().value_or(QString());
    } catch (const LLMException &error) {
        outcome.error = describe(error);
    }
    return outcome;
}

// Compresses in a single step, for replies sent with Content-Encoding: gzip.
QByteArray gzip(const QByteArray &data)
{
    z_stream stream{};
    // 15 is the largest window size, and adding 16 asks zlib for a gzip header and trailer in
    // place of its own wrapper.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the most the output can take, so the one deflate call with Z_FINISH has
    // room to complete. The bytes start uninitialised because the unused tail is cut off below.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    // zlib's input pointer is not const by default, although deflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// One OpenAI event. Both arguments go into the JSON as they are, so a finish reason needs its own
// quotes ("\"stop\""), the default is a bare null, and a row can pass escape sequences through the
// text.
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
        // Port 0 lets the system pick a free port, which url() reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // The bytes of all connections go into one buffer, which is enough for a test that
                // makes a single call. The sockets stay children of the server and are freed with
                // it.
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { m_received += socket->readAll(); });
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_closed; });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // The blank line marks the end of the request's head; the body may still be on its way.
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
        // A plain socket is used because a QTcpServer would accept connections by itself and so
        // empty the queue.
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        // The port stays 0 from the zeroed struct, so the kernel chooses one.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 0);
        // Reads the chosen port back into the same struct, which the filler sockets then connect
        // to.
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Never accepted: these fill the queue (and its overflow) before the client comes.
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, since a connect that finds the queue full would otherwise hang this
            // constructor.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
            m_fillers.push_back(filler);
        }
    }
    // The fillers have to stay open until here: they are what keeps the queue full during the
    // test.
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
                               std::optional<QString> *error, CancellationToken token = {})
{
    // The caller's error has three states: nothing while the call runs, an empty text after
    // success, and otherwise the failure or "cancelled". It must therefore outlive the coroutine,
    // while the records live and die inside it.
    std::vector<LlmResponse> records;
    try {
        if (whole)
            co_await client->complete(userRequest(QStringLiteral("Hi")), token, limits);
        else
            co_await readInto(client, token, limits, &records);
        *error = QString();
    } catch (const LLMException &failure) {
        *error = describe(failure);
    } catch (const CancelledError &) {
        *error = QStringLiteral("cancelled");
    }
}

// Peers that never finish an answer, each in its own way.
ScriptedReply endlessPeer(const QString &kind)
{
    // Each branch alters this empty event stream. A kind that matches none, such as "silent", gets
    // it unchanged; the row of that name connects to the SilentServer and does not ask for it.
    ScriptedReply reply = ScriptedReply::stream("text/event-stream", QByteArray());
    if (kind == QLatin1String("endless head")) {
        // The head has its status line but not the blank line that would end it, and every repeat
        // adds one more header.
        reply.rawHead = "HTTP/1.1 200 OK\r\n";
        reply.repeat = "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
        // Paced: Qt's HTTP thread parses a head without returning to its event loop while bytes
        // keep coming; flooded at loopback speed, the call failed as never connected one run in
        // a few, most likely because the note that the request was sent was held back too.
        reply.repeatDelayMs = 1;
    } else if (kind == QLatin1String("100 Continue flood")) {
        // Interim answers follow one another, and the final answer they announce does not come.
        reply.rawHead = "HTTP/1.1 100 Continue\r\n\r\n";
        reply.repeat = reply.rawHead;
    } else if (kind == QLatin1String("dribbled event")) {
        // An event is opened and then fed single spaces. Without a line break it stays incomplete,
        // however many bytes arrive.
        reply.body = "data: {\"choices\":";
        reply.repeat = " ";
        reply.repeatDelayMs = 5;
    } else if (kind == QLatin1String("keep-alive comments")) {
        // In an event stream a line that starts with a colon is a comment, so these bytes carry no
        // event.
        reply.repeat = ": keep-alive\n\n";
    } else if (kind == QLatin1String("blank lines")) {
        reply.repeat = "\n";
    } else if (kind == QLatin1String("events without data")) {
        // An event without a data line is dropped by the event stream's rules, so this counts as
        // no progress either.
        reply.repeat = "event: ping\n\n";
    } else if (kind == QLatin1String("pings")) {
        // Unlike the kinds above, these are complete events with data. They count as progress and
        // keep restarting the idle limit, which leaves the total limit to end the call.
        reply.repeat = "event: ping\ndata: {\"type\":\"ping\"}\n\n";
        reply.repeatDelayMs = 5;
    } else if (kind == QLatin1String("whole body dribbled")) {
        // Replaces the stream's content type, so that the body is read as one JSON document. The
        // document is opened below and then only padded with spaces.
        reply.headers = {{"Content-Type", "application/json"}};
        reply.body = "{\"choices\":";
        reply.repeat = " ";
        reply.repeatDelayMs = 5;
    }
    return reply;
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
        // One client makes all five calls, since the shared connection is what is being tested.
        const auto client = clientFor(LLMProvider::openai, server);
        for (int i = 0; i < 5; ++i) {
            // Calls 0, 2 and 4 are whole and calls 1 and 3 streamed, so each kind has to leave the
            // connection usable for the other.
            const bool streamed = i % 2 == 1;
            server.enqueue(streamed ? stream.reply(64) : whole.reply());
            const Outcome outcome = streamed ? streamOutcome(client) : wholeOutcome(client);
            QCOMPARE(outcome.error, QString());
            QCOMPARE(outcome.text, streamed ? *stream.expectedText : *whole.expectedText);
        }
        QCOMPARE(server.requests().size(), 5);
        // An HTTP/1.1 connection can carry the next request only once the previous reply has been
        // read to its end, so a count of 1 also shows that no call left bytes behind.
        QCOMPARE(server.acceptedConnections(), 1);
    }

    // The provider decides path and authentication on any base URL (a gateway, a server on
    // another machine), for whole and streamed calls alike, and the reply is read in its form.
    void providerDecidesTheWire_data()
    {
        // The provider travels as an int, which Qt Test can store without a further metatype
        // declaration. The test casts it back.
        QTest::addColumn<int>("provider");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QByteArray>("apiKeyHeader");
        for (const bool whole : {false, true}) {
            const char *kind = whole ? "whole" : "streamed";
            QTest::newRow(qPrintable(QStringLiteral("claude %1").arg(QLatin1String(kind))))
                << int(LLMProvider::claude) << whole << "sk-ant" << QByteArray("/gw/v1/messages") << QByteArray() << QByteArray("sk-ant");
            // The empty key must lead to no authentication header at all, not to a "Bearer"
            // without a key.
            QTest::newRow(qPrintable(QStringLiteral("ollama %1").arg(QLatin1String(kind))))
                << int(LLMProvider::ollama) << whole << "" << QByteArray("/gw/api/chat") << QByteArray() << QByteArray();
            QTest::newRow(qPrintable(QStringLiteral("openai %1").arg(QLatin1String(kind))))
                << int(LLMProvider::openai) << whole << "sk-oa" << QByteArray("/gw/v1/chat/completions") << QByteArray("Bearer sk-oa")
                << QByteArray();
        }
        // A gateway in front of Ollama may want a key, so one that is set goes out as a bearer
        // token.
        QTest::newRow("ollama with a key") << int(LLMProvider::ollama) << false << "sk-gw" << QByteArray("/gw/api/chat")
                                           << QByteArray("Bearer sk-gw") << QByteArray();
        QTest::newRow("deepseek") << int(LLMProvider::deepseek) << false << "sk-ds" << QByteArray("/gw/v1/chat/completions")
                                  << QByteArray("Bearer sk-ds") << QByteArray();
        QTest::newRow("grok") << int(LLMProvider::grok) << false << "sk-x" << QByteArray("/gw/v1/chat/completions")
                              << QByteArray("Bearer sk-x") << QByteArray();
    }
    void providerDecidesTheWire()
    {
        QFETCH(int, provider);
        QFETCH(bool, whole);
        QFETCH(QString, key);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, apiKeyHeader);
        TestHttpServer server;
        QVERIFY(server.listen());
        const Transcript transcript = loadTranscript(providerName(LLMProvider(provider)), whole ? QStringLiteral("whole") : QStringLiteral("stream"));
        server.enqueue(transcript.reply(7));
        // A stored configuration, as the settings keep it, pointing at a gateway on loopback.
        LlmConfig config{.name = QStringLiteral("gateway"),
                         .model = QStringLiteral("m"),
                         .provider = providerName(LLMProvider(provider)),
                         .apiKey = key,
                         .url = server.url(QStringLiteral("/gw/")).toString()};
        // The trip through JSON shows that a configuration read back from the store leads to a
        // working client.
        const auto client = createLlmClient(LlmConfig::fromJson(config.toJson()));
        QVERIFY(client);
        const Outcome outcome = whole ? wholeOutcome(client) : streamOutcome(client);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.text, *transcript.expectedText);
        QCOMPARE(server.requests().size(), 1);
        const RecordedRequest &request = server.requests().first();
        QCOMPARE(request.path, path);
        QCOMPARE(request.header("authorization"), authorization);
        QCOMPARE(request.header("x-api-key"), apiKeyHeader);
        // The version header belongs to Claude's interface and must not go to the other providers.
        QCOMPARE(request.header("anthropic-version"), provider == int(LLMProvider::claude) ? QByteArray("2023-06-01") : QByteArray());
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
    }

    // Each row gives a scripted reply, the text that must still reach the caller and the error
    // that must follow it. A streamed reply can have both.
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
        // A finish_reason ends the reply by itself: there is no [DONE] here, and the call still
        // succeeds.
        QTest::newRow("openai ended by finish_reason") << openai << false << sse(delta("Hel") + delta("lo", "\"stop\"")) << "Hello" << "";
        QTest::newRow("grok cut before its end") << grok << false << sse(delta("Hel")) << "Hel" << cutOff;
        QTest::newRow("deepseek cut before its end") << deepseek << false << sse(delta("Hel")) << "Hel" << cutOff;
        // Two events: the start, which carries no text, and a first piece of text. The rows below
        // add an ending or leave it out.
        const QByteArray claudeStart = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"role\":\"assistant\"}}\n\n"
                                       "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n";
        QTest::newRow("claude cut before message_stop") << claude << false << sse(claudeStart) << "Hel" << cutOff;
        QTest::newRow("claude ended by message_stop")
            << claude << false << sse(claudeStart + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n") << "Hel" << "";
        // Ollama streams one JSON document per line instead of events, so the line break ends the
        // record.
        const QByteArray ollamaLine = "{\"message\":{\"role\":\"assistant\",\"content\":\"Hel\"},\"done\":false}\n";
        QTest::newRow("ollama cut before done")
            << ollama << false << ScriptedReply::stream("application/x-ndjson", ollamaLine, 10) << "Hel" << cutOff;
        QTest::newRow("ollama ended by done")
            << ollama << false
            << ScriptedReply::stream("application/x-ndjson", ollamaLine + "{\"message\":{\"content\":\"\"},\"done\":true}\n", 10)
            << "Hel" << "";

        // "Hel" is kept, and the good event after the bad one is not read. The message quotes the
        // first 200 characters of the data: the 6 of <html> and 194 times x.
        QTest::newRow("event that is not JSON")
            << openai << false << sse(delta("Hel") + "data: <html>" + QByteArray(300, 'x') + "</html>\n\n" + delta("lo")) << "Hel"
            << "unknown_error 500: the service sent an event that is not a JSON object: <html>" + QString(194, 'x');
        // The first and last events have an empty choices list, so a reader must not reach for its
        // first element. The last one comes after the finish_reason and must not turn the reply
        // into a failure.
        QTest::newRow("empty choices first and last")
            << openai << false
            << sse("data: {\"choices\":[],\"prompt_filter_results\":[{\"prompt_index\":0}]}\n\n" + delta("Hi") + delta("", "\"stop\"")
                   + "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":1,\"total_tokens\":2}}\n\ndata: [DONE]\n\n")
            << "Hi" << "";
        QTest::newRow("lone surrogate") << openai << false << sse(delta("a\\ud800b\\\\ud800") + delta("\\ud83d\\ude00", "\"stop\""))
                                        << QStringLiteral("a\uFFFDb\\ud800\U0001F600") << "";
        // The media type is read with or without parameters.
        auto typed = [](const QByteArray &type, const QByteArray &body) {
            ScriptedReply reply = ScriptedReply::json(200, body);
            // The assignment replaces the whole header list, so the given type is the only one
            // sent.
            reply.headers = {{"Content-Type", type}};
            return reply;
        };
        const QByteArray page = "<html><body>Sign in to the network</body></html>";
        const QString webPage = QStringLiteral("unknown_error 500: the service answered with a web page (HTTP 200), not a model reply — check the URL");
        QTest::newRow("text/html with charset, streamed") << openai << false << typed("text/html; charset=utf-8", page) << "" << webPage;
        QTest::newRow("text/html with charset, whole") << openai << true << typed("text/html; charset=utf-8", page) << "" << webPage;
        QTest::newRow("bare text/html, streamed") << openai << false << typed("text/html", page) << "" << webPage;
        // Media types are compared without regard to case.
        QTest::newRow("bare Text/HTML, whole") << openai << true << typed("Text/HTML", page) << "" << webPage;
        // The body is a valid event with an end, so it is the declared type alone that has the
        // reply refused.
        QTest::newRow("bare text/plain, streamed")
            << openai << false << typed("text/plain", delta("Hi", "\"stop\"")) << ""
            << "unknown_error 500: the service answered with text/plain, not a model reply — check the URL";
        QTest::newRow("bare image/png, whole") << openai << true << typed("image/png", "\x89PNG") << ""
                                               << "unknown_error 500: the service answered with image/png, not a model reply — check the URL";
        // Shows that a type without parameters is fine in itself: the bare types above are refused
        // for what they name.
        QTest::newRow("bare application/json, whole")
            << openai << true << typed("application/json", "{\"choices\":[{\"message\":{\"content\":\"Hi\"}}]}") << "Hi" << "";

        // A status outside 2xx is an error whatever the body holds, with the provider's message.
        const QByteArray completion = "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"Looks fine\"}}]}";
        // Read without a look at the status, this body would pass for a good reply. The error must
        // win, and "Looks fine" must not come through as text.
        QTest::newRow("whole 401 shaped like a completion") << openai << true << ScriptedReply::json(401, completion) << ""
                                                             << "http_error 401: HTTP 401: Scripted";
        QTest::newRow("whole 404 shaped like a completion") << openai << true << ScriptedReply::json(404, completion) << ""
                                                             << "http_error 404: HTTP 404: Scripted";
        QTest::newRow("whole 500 shaped like a completion") << openai << true << ScriptedReply::json(500, completion) << ""
                                                             << "http_error 500: HTTP 500: Scripted";
        QTest::newRow("whole 401 with the provider's error")
            << openai << true << ScriptedReply::json(401, "{\"error\":{\"message\":\"Incorrect API key provided\"}}") << ""
            << "http_error 401: HTTP 401: Incorrect API key provided";
        QTest::newRow("whole 429 with the provider's error")
            << claude << true << ScriptedReply::json(429, "{\"type\":\"error\",\"error\":{\"type\":\"rate_limit_error\",\"message\":\"Rate limited\"}}")
            << "" << "http_error 429: HTTP 429: Rate limited";
        QTest::newRow("whole 500 with a text error") << ollama << true << ScriptedReply::json(500, "{\"error\":\"model runner crashed\"}") << ""
                                                     << "http_error 500: HTTP 500: model runner crashed";
        // Without a Location there is nothing to follow, so the redirect is reported like any
        // other status outside 2xx.
        QTest::newRow("streamed 302 without a location") << openai << false << ScriptedReply::json(302, "{}") << ""
                                                        << "http_error 302: HTTP 302: Scripted";

        // What follows the provider's end does not spoil a finished reply.
        QTest::newRow("data after [DONE]") << openai << false
                                           << sse(delta("Hel") + delta("lo", "\"stop\"") + "data: [DONE]\n\ndata: <html>\n\ngarbage")
                                           << "Hello" << "";
        QTest::newRow("data after finish_reason") << openai << false << sse(delta("Hel") + delta("lo", "\"stop\"") + "data: <html>\n\n")
                                                  << "Hello" << "";
        QTest::newRow("data after message_stop")
            << claude << false << sse(claudeStart + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\ndata: <html>\n\n") << "Hel"
            << "";
        // The closing line has no "message" at all, so "done" has to be honoured without one.
        QTest::newRow("data after done") << ollama << false
                                         << ScriptedReply::stream("application/x-ndjson", ollamaLine + "{\"done\":true}\n<html>\n", 10) << "Hel" << "";

        // Qt's HTTP/1 reader takes any interim answer but 100 for the final one and drops the
        // answer after it: the call says so at once instead of "cut off".
        ScriptedReply hinted = ScriptedReply::stream("text/event-stream", delta("Hi", "\"stop\""));
        // The hint goes out ahead of a reply that would be good by itself, yet the expected text
        // is empty.
        hinted.interim = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
        const QString interim = QStringLiteral(
            "network_error 500: the service sent an interim answer (HTTP 103) that could not be read past; the reply was lost");
        QTest::newRow("103 Early Hints, streamed") << openai << false << hinted << "" << interim;
        // The events are split at places that mean nothing in the compressed bytes, so the reader
        // has to decompress as it goes and find the line ends afterwards.
        ScriptedReply zipped = ScriptedReply::stream("text/event-stream", gzip(delta("Zip") + delta("ped", "\"stop\"")), 16);
        zipped.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        QTest::newRow("gzip stream") << openai << false << zipped << "Zipped" << "";
        // Compressed, they reach the reader in large pieces: records handed on together must not
        // nest the stack once per record.
        QByteArray burst;
        // Each event is 78 bytes long, so the loop builds 7.8 million bytes, which compress very
        // well because they are all alike.
        for (int i = 0; i < 100'000; ++i)
            burst += delta("a");
        ScriptedReply flood = ScriptedReply::stream("text/event-stream", gzip(burst + delta("", "\"stop\"")), 64 * 1024);
        flood.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        // The expected text has one letter per event, so a record lost or read twice would show.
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
        // The error is compared first, because it explains a missing text better than the missing
        // text does.
        QCOMPARE(outcome.error, error);
        QCOMPARE(outcome.text, text);
    }

    // A line that never ends is refused instead of growing with the sender: at the bound of what
    // a reply may send without a record, or, where that is higher, at the framer's bound.
    void endlessLineIsRefused_data()
    {
        QTest::addColumn<qint64>("withoutRecord");
        QTest::addColumn<QString>("error");
        // The limit is read from a default CallLimits, while the message spells out 4 MiB; a
        // changed default has to be followed here.
        QTest::newRow("default bounds") << CallLimits().maxBytesWithoutRecord
                                        << "unknown_error 500: the service sent 4 MiB holding no part of an answer";
        // At 64 MiB the limit on bytes without a record is out of reach of the 40 MiB sent, so the
        // framer's 32 MiB is met first.
        QTest::newRow("the framer's bound") << qint64(64) * 1024 * 1024
                                            << "unknown_error 500: the reply holds a line, event or document larger than 32 MiB";
    }
    void endlessLineIsRefused()
    {
        QFETCH(qint64, withoutRecord);
        QFETCH(QString, error);
        TestHttpServer server;
        QVERIFY(server.listen());
        // 40 << 20 is 40 MiB in one data line that has no line break, which is above 4 and 32 MiB
        // and below 64. The small event before it has to be delivered all the same.
        ScriptedReply endless = ScriptedReply::stream("text/event-stream", delta("Hel") + "data: " + QByteArray(40 << 20, 'x'), 1 << 20);
        // The server does not close the connection, so the failure cannot come from a cut-off
        // reply.
        endless.keepOpen = true;
        server.enqueue(endless);
        CallLimits limits;
        limits.maxBytesWithoutRecord = withoutRecord;
        const Outcome outcome = streamOutcome(clientFor(LLMProvider::openai, server), limits);
        QCOMPARE(outcome.text, QStringLiteral("Hel"));
        QCOMPARE(outcome.error, error);
        // The client has to close the connection, since the rest of the line would otherwise still
        // be coming.
        QVERIFY(spinUntil([&] { return server.closedByClient() == 1; }));
    }

    // Credentials stay with their origin: a redirect elsewhere is refused, with the key never
    // reaching the other host; a 307 or 308 within the origin is followed by posting the request
    // once more, and only once, on a kept-alive connection as on a closed one.
    void redirects_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("target"); // "elsewhere", "absolute", "relative"
        QTest::addColumn<bool>("keepAlive");
        // A 302 is tested only with a foreign target; the rows that are followed use 307 and 308,
        // which keep the method and the body.
        QTest::newRow("whole 302 elsewhere") << true << 302 << "elsewhere" << false;
        QTest::newRow("whole 307 elsewhere") << true << 307 << "elsewhere" << false;
        QTest::newRow("stream 307 elsewhere") << false << 307 << "elsewhere" << false;
        QTest::newRow("whole 307 same origin") << true << 307 << "absolute" << false;
        QTest::newRow("stream 308 same origin") << false << 308 << "absolute" << false;
        QTest::newRow("stream 307 relative") << false << 307 << "relative" << false;
        QTest::newRow("whole 308 relative, kept alive") << true << 308 << "relative" << true;
        QTest::newRow("stream 307 same origin, kept alive") << false << 307 << "absolute" << true;
    }
    void redirects()
    {
        QFETCH(bool, whole);
        QFETCH(int, status);
        QFETCH(QString, target);
        QFETCH(bool, keepAlive);
        TestHttpServer service;
        // Another port on the same loopback host, which is already a different origin.
        TestHttpServer elsewhere;
        QVERIFY(service.listen() && elsewhere.listen());
        service.setKeepAlive(keepAlive);
        const bool sameOrigin = target != QLatin1String("elsewhere");
        const Transcript transcript = loadTranscript(QStringLiteral("openai"), whole ? QStringLiteral("whole") : QStringLiteral("stream"));
        // Several calls in a row: a POST sent twice showed only now and then.
        for (int call = 0; call < 5; ++call) {
            // A relative Location is resolved against the request's own URL, so it stays within
            // the origin.
            const QString location = target == QLatin1String("relative") ? QStringLiteral("/moved")
                                                                         : (sameOrigin ? service : elsewhere).url(QStringLiteral("/moved")).toString();
            ScriptedReply redirect = ScriptedReply::json(status, "{\"moved\":true}");
            redirect.headers.append(qMakePair(QByteArray("Location"), location.toUtf8()));
            // For a target on the same origin the service now holds two replies, the redirect and
            // then the transcript, and serves them in that order.
            service.enqueue(redirect);
            (sameOrigin ? service : elsewhere).enqueue(transcript.reply(16));
            const auto client = clientFor(LLMProvider::openai, service);
            const Outcome outcome = whole ? wholeOutcome(client) : streamOutcome(client);
            if (sameOrigin) {
                QCOMPARE(outcome.error, QString());
                QCOMPARE(outcome.text, *transcript.expectedText);
                // Every call adds two requests, the first one and the one that follows the
                // redirect: 2 after the first call and 10 after the fifth.
                QCOMPARE(service.requests().size(), 2 * (call + 1));
                QCOMPARE(service.requests().last().path, QByteArray("/moved"));
                // All calls ask the same question, so comparing with the very first body shows
                // that the request was repeated unchanged.
                QCOMPARE(service.requests().last().body, service.requests().first().body);
                continue;
            }
            // Failures that have no HTTP status of their own carry 400 for a whole call and 500
            // for a streamed one.
            QCOMPARE(outcome.error, QStringLiteral("network_error %1: the service redirected to another host (%2); not followed")
                                        .arg(whole ? 400 : 500)
                                        .arg(location));
            // Gives a stray request time to arrive, since its absence cannot be waited for.
            QTest::qWait(50);
            QCOMPARE(elsewhere.requests().size(), 0);
            // A refused redirect is settled with one call, so the remaining rounds and the count
            // below concern the followed ones.
            return;
        }
        QTest::qWait(50); // a request sent twice would arrive late
        QCOMPARE(service.requests().size(), 10);
    }

    // A service that redirects to itself ends the call after a few hops.
    void redirectLoopEnds()
    {
        TestHttpServer service;
        QVERIFY(service.listen());
        // A handler answers every request alike, so the loop cannot run out of scripted replies.
        service.setHandler([](const RecordedRequest &) {
            ScriptedReply redirect = ScriptedReply::json(307, "{}");
            redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/again")));
            return redirect;
        });
        const Outcome outcome = streamOutcome(clientFor(LLMProvider::openai, service));
        QCOMPARE(outcome.error, QStringLiteral("network_error 500: the service redirected more than 5 times"));
        // The first request and the five redirects that are followed make six; the sixth redirect
        // is refused.
        QCOMPARE(service.requests().size(), 6);
    }

    // Every way of never finishing an answer ends at a limit of the injected clock: the head
    // within the connect limit, then progress (an event, a line, a piece of a document) within
    // the idle limit, and the whole call within the total limit.
    void timeLimits_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("provider");
        QTest::addColumn<bool>("whole");
        // The second on the manual clock at which the call must fail: not one second earlier, and
        // at once when it is reached.
        QTest::addColumn<int>("passesAtSeconds");
        QTest::addColumn<QString>("error");
        const int openai = int(LLMProvider::openai), claude = int(LLMProvider::claude);
        // The open %1 is filled per row with 500 for streamed calls and 400 for whole ones. The
        // idle text needs none, as its rows are all streamed.
        const QString noStart = QStringLiteral("network_error %1: the model service did not start its answer within 30 s");
        const QString idle = QStringLiteral("network_error 500: the model service did not answer for 120 s");
        const QString total = QStringLiteral("network_error %1: the model service's answer took longer than 30 min");
        QTest::newRow("silent, streamed") << "silent" << openai << false << 30 << noStart.arg(500);
        QTest::newRow("silent, whole") << "silent" << openai << true << 30 << noStart.arg(400);
        QTest::newRow("endless head") << "endless head" << openai << false << 30 << noStart.arg(500);
        QTest::newRow("100 Continue flood") << "100 Continue flood" << openai << true << 30 << noStart.arg(400);
        QTest::newRow("dribbled event") << "dribbled event" << openai << false << 120 << idle;
        QTest::newRow("keep-alive comments") << "keep-alive comments" << openai << false << 120 << idle;
        QTest::newRow("blank lines") << "blank lines" << openai << false << 120 << idle;
        QTest::newRow("events without data") << "events without data" << claude << false << 120 << idle;
        // The pings keep the idle limit from running out, so the call goes on to the total of 1800
        // s, which is 30 minutes.
        QTest::newRow("pings") << "pings" << claude << false << 1800 << total.arg(500);
        // Every space counts as a piece of the document and so as progress, and again only the
        // total limit is left.
        QTest::newRow("whole body dribbled") << "whole body dribbled" << openai << true << 1800 << total.arg(400);
    }
    void timeLimits()
    {
        QFETCH(QString, peer);
        QFETCH(int, provider);
        QFETCH(bool, whole);
        QFETCH(int, passesAtSeconds);
        QFETCH(QString, error);
        SilentServer silent;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(endlessPeer(peer));
        // Only the "silent" row goes to the server that does not answer; the others meet their
        // scripted peer.
        const QString url = peer == QLatin1String("silent") ? silent.url() : server.url().toString();
        const auto client = createLlmClient(QStringLiteral("k"), url, QStringLiteral("m"), LLMProvider(provider));
        ManualClock clock;
        CallLimits limits;
        limits.clock = &clock;
        std::optional<QString> outcome;
        CancellationToken token;
        auto task = callKeepingError(client, whole, limits, &outcome, token);
        // A row that fails early must not leave the call running on this row's stack.
        const auto drain = qScopeGuard([&] {
            token.cancel();
            spinUntil([&] { return outcome.has_value(); });
        });
        // Until the request has arrived the call might still be connecting, and moving the clock
        // would then test a different limit.
        QVERIFY(spinUntil([&] { return silent.gotRequest() || server.requests().size() == 1; }));
        QTest::qWait(200); // the head, where one comes, has arrived
        // Time moves on half a minute at a time, so that what the peer sends meanwhile is seen.
        for (int seconds = 0; seconds < passesAtSeconds - 1;) {
            const int step = std::min(30, passesAtSeconds - 1 - seconds);
            clock.advance(std::chrono::seconds(step));
            seconds += step;
            // This wait is in real time: the peers that send every 5 ms get several pieces
            // through, which the call then sees at the new clock time.
            QTest::qWait(40);
            QVERIFY2(!outcome, qPrintable(outcome.value_or(QString())));
        }
        clock.advance(1s);
        QVERIFY(spinUntil([&] { return outcome.has_value(); }));
        QCOMPARE(*outcome, error);
    }

    // Stop ends each of those waits at once, without the clock moving. (A connection flooded as
    // fast as it can be read is left to Qt: its HTTP thread keeps such a socket after the abort.)
    void stopEndsEveryWait_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("closes");
        for (const char *peer : {"endless head", "100 Continue flood", "dribbled event", "keep-alive comments", "pings"}) {
            // Of these peers only "dribbled event" and "pings" count as slow; for the other three
            // the test does not ask whether the connection was closed.
            const bool flood = QByteArray(peer) != "dribbled event" && QByteArray(peer) != "pings";
            QTest::newRow(qPrintable(QStringLiteral("%1, streamed").arg(QLatin1String(peer)))) << QString::fromLatin1(peer) << false << !flood;
            QTest::newRow(qPrintable(QStringLiteral("%1, whole").arg(QLatin1String(peer)))) << QString::fromLatin1(peer) << true << !flood;
        }
    }
    void stopEndsEveryWait()
    {
        QFETCH(QString, peer);
        QFETCH(bool, whole);
        QFETCH(bool, closes);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(endlessPeer(peer));
        ManualClock clock;
        CallLimits limits;
        limits.clock = &clock;
        CancellationToken token;
        std::optional<QString> outcome;
        auto task = callKeepingError(clientFor(LLMProvider::claude, server), whole, limits, &outcome, token);
        QVERIFY(spinUntil([&] { return server.requests().size() == 1; }));
        QTest::qWait(100);
        // The call must still be waiting here, or the cancel below would prove nothing.
        QVERIFY(!outcome);
        token.cancel();
        // The manual clock stands still, so no time limit can be what ends the call. The 2 s are
        // real time.
        QVERIFY(spinUntil([&] { return outcome.has_value(); }, 2s));
        QCOMPARE(*outcome, QStringLiteral("cancelled"));
        if (closes)
            QVERIFY(spinUntil([&] { return server.closedByClient() == 1; }));
        // No limit may be left waiting on the clock, which is destroyed when this test returns.
        QCOMPARE(clock.sleeperCount(), 0);
    }

    // A connection that is never made fails the call at the connect limit of the injected clock.
    void unreachableServiceTimesOut_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::newRow("stream") << false;
        QTest::newRow("whole") << true;
    }
    void unreachableServiceTimesOut()
    {
        QFETCH(bool, whole);
        FullListener listener;
        ManualClock clock;
        const auto client = createLlmClient(QStringLiteral("k"), listener.url(), QStringLiteral("m"), LLMProvider::openai);
        std::optional<QString> error;
        CallLimits limits;
        limits.clock = &clock;
        auto task = callKeepingError(client, whole, limits, &error);
        QVERIFY(spinUntil([&] { return clock.sleeperCount() > 0; })); // the connect limit is armed; the attempt's packets are dropped
        // 29 s must not end the attempt and one more must, which pins the limit to exactly 30 s.
        clock.advance(29s);
        QTest::qWait(20);
        QVERIFY(!error);
        clock.advance(1s);
        QVERIFY(spinUntil([&] { return error.has_value(); }));
        // The wording differs from that of a server which accepts and stays silent ("did not start
        // its answer"), although both limits are 30 s.
        QCOMPARE(*error, QStringLiteral("network_error %1: could not connect to the model service within 30 s").arg(whole ? 400 : 500));
    }

    // A reply that grows without end is refused at the bound of what it may hold.
    void endlessReplyIsBounded()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        ScriptedReply endless = ScriptedReply::stream("text/event-stream", delta("Hel"));
        // Every repeat is a valid event with 100 letters, so the limits on idle time and on bytes
        // without a record do not apply, and only the size of the reply is left to stop it.
        endless.repeat = delta(QByteArray(100, 'a'));
        server.enqueue(endless);
        CallLimits limits;
        // Lowered to 1 MiB so that the flood reaches the bound quickly; the message names the
        // limit that was set.
        limits.maxReplyBytes = 1024 * 1024;
        const Outcome outcome = streamOutcome(clientFor(LLMProvider::openai, server), limits);
        QCOMPARE(outcome.error, QStringLiteral("unknown_error 500: the reply grew beyond 1 MiB; the rest was not read"));
        QVERIFY(outcome.text.startsWith(QStringLiteral("Hel")));
        // A QString uses two bytes per character, so a bound of 1 MiB allows at most 524,288 of
        // them.
        QVERIFY(outcome.text.size() * 2 <= limits.maxReplyBytes);
    }

    // After the provider's end the rest of the body gets a moment on the call's clock, so the
    // connection can serve the next call; a service that then holds the reply open does not
    // hold the turn, and the reply counts as complete.
    void replyHeldOpenAfterItsEnd_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QByteArray>("body");
        // The %1 is a placeholder for replace(), because QByteArray has no arg(). Each use below
        // works on a fresh copy, since replace() changes the array in place.
        const QByteArray claudeEvent = "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
                                       "\"delta\":{\"type\":\"text_delta\",\"text\":\"%1\"}}\n\n";
        QTest::newRow("openai [DONE]") << int(LLMProvider::openai) << delta("Hel") + delta("lo", "\"stop\"") + "data: [DONE]\n\n";
        // Without a [DONE] the finish_reason must be enough to start the short wait for the end of
        // the body.
        QTest::newRow("openai finish_reason only") << int(LLMProvider::openai) << delta("Hel") + delta("lo", "\"stop\"");
        QTest::newRow("claude message_stop")
            << int(LLMProvider::claude)
            << "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"role\":\"assistant\"}}\n\n"
                   + QByteArray(claudeEvent).replace("%1", "Hel") + QByteArray(claudeEvent).replace("%1", "lo")
                   + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
        // The second line holds the last text and the end mark together, so its text must be taken
        // before the reply is closed.
        QTest::newRow("ollama done") << int(LLMProvider::ollama)
                                     << QByteArray("{\"message\":{\"content\":\"Hel\"},\"done\":false}\n{\"message\":{\"content\":\"lo\"},\"done\":true}\n");
    }
    void replyHeldOpenAfterItsEnd()
    {
        QFETCH(int, provider);
        QFETCH(QByteArray, body);
        TestHttpServer server;
        QVERIFY(server.listen());
        ScriptedReply reply = ScriptedReply::stream(provider == int(LLMProvider::ollama) ? "application/x-ndjson" : "text/event-stream", body);
        // The server sends the whole body and then leaves the connection open, so the reply's end
        // can be seen only in its content.
        reply.keepOpen = true;
        server.enqueue(reply);
        ManualClock clock;
        const auto client = clientFor(LLMProvider(provider), server);
        std::vector<LlmResponse> records;
        std::optional<QString> error;
        // The lambda captures nothing and takes all it needs as parameters: those are copied into
        // the coroutine's frame, whereas captures would stay in the lambda object.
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
        // All of the text is there before the clock has moved, so the reader is not kept waiting
        // for the connection to end.
        QVERIFY(spinUntil([&] { return assembleReply(records) == QLatin1String("Hello"); }));
        QTest::qWait(50);
        // With the clock at rest the call is still open, waiting for the rest of the body.
        QVERIFY(!error);
        // One second on the clock is enough to end that wait, far less than the limits of 30 and
        // 120 s passed in.
        clock.advance(1s);
        QVERIFY(spinUntil([&] { return error.has_value(); }));
        QCOMPARE(*error, QString());
        QCOMPARE(assembleReply(records), QStringLiteral("Hello"));
        // The body was not finished, so the connection cannot serve another call and is closed.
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
            // Only a cancellation sets the flag. If the call failed in another way the flag would
            // stay false, and the wait for it below would fail.
            try {
                co_await readInto(client, token, limits, records);
            } catch (const CancelledError &) {
                *cancelled = true;
            }
        };
        auto task = call(client, token, CallLimits{&clock, 30s, 120s}, &records, &cancelled);
        // Cancelling only after the request has arrived makes sure that the call is really waiting
        // for an answer.
        QVERIFY(spinUntil([&] { return server.gotRequest(); }));
        token.cancel();
        QVERIFY(spinUntil([&] { return cancelled; }));
        // The connection itself must go too, not just the waiting coroutine.
        QVERIFY(spinUntil([&] { return server.closed() == 1; }));
        QCOMPARE(clock.sleeperCount(), 0);
    }
};

TESSARY_TEST_CLASS(LlmHttpTest)
#include "llmhttptest.moc"
