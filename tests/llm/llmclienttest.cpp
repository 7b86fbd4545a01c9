// The catalogue, clients made from configurations, headers and paths chosen by the base URL,
// and whole replies over a loopback server.

#include "llm/llmclient.h"
#include "support/coroutinetest.h"
#include "support/testmain.h"
#include "transcript.h"

#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace tessary;
using namespace tessary::test;

namespace {

// Gives "name: value" pairs joined by "; " in list order, so a comparison also checks the order of
// the headers and the letter case of their names. An empty list gives an empty string.
QString describeHeaders(const HeaderList &headers)
{
    QStringList parts;
    for (const auto &[name, value] : headers)
        parts.append(name + QStringLiteral(": ") + value);
    return parts.join(QStringLiteral("; "));
}

// Title options turn streaming off, which suits the whole replies tested here. wholeReplies()
// calls this twice and expects equal bodies, so the request must not vary between calls.
LlmRequest titleRequest()
{
    LlmRequest request = userRequest(QStringLiteral("Hi"));
    request.options = LlmOptions::forTitle();
    return request;
}

// Runs the call and hands back its LLMException by value, so that a test can look at message,
// status and details. Exceptions of other types pass through to the caller, and a call that
// succeeds aborts the run.
LLMException completeFailure(const std::shared_ptr<LlmClient> &client)
{
    try {
        runTask(client->complete(titleRequest()));
    } catch (const LLMException &error) {
        return error;
    }
    qFatal("the call did not fail");
}

} // namespace

// Tests that need a server start one of their own and queue the reply before running the call, so
// they share no state. The _data() methods supply the rows for the methods of the same name, with
// providers passed as int and cast back.
class LlmClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void catalogue()
    {
        QStringList names;
        for (const LLMProvider provider : allProviders())
            names.append(providerName(provider));
        // The order is checked as well as the names.
        QCOMPARE(names, QStringList({"openai", "claude", "deepseek", "ollama", "grok"}));
        QCOMPARE(providerPrintable(LLMProvider::claude), QStringLiteral("LLMProvider.claude"));
        QVERIFY(providerFromName(QStringLiteral("grok")) == LLMProvider::grok);
        // Names are matched by exact case, so "OpenAI" finds no provider.
        QVERIFY(!providerFromName(QStringLiteral("OpenAI")));
        for (const LLMProvider provider : allProviders()) {
            const QUrl url(defaultBaseUrl(provider));
            // A default base URL must have no path, not even "/", because the endpoint path, which
            // begins with a slash, is appended to it as text.
            QVERIFY(url.isValid() && url.path().isEmpty());
            // Ollama alone defaults to plain http, as its default address is the local machine.
            QCOMPARE(url.scheme(), provider == LLMProvider::ollama ? QStringLiteral("http") : QStringLiteral("https"));
        }
        QCOMPARE(defaultBaseUrl(LLMProvider::ollama), QStringLiteral("http://localhost:11434"));
        QVERIFY(defaultBaseUrl(LLMProvider::claude).contains(QLatin1String(anthropicDomain)));
        QCOMPARE(modelCatalogue().keys(), QStringList({"openai"}));
        QCOMPARE(modelCatalogue().value(QStringLiteral("openai")), QStringList({"gpt-4o", "gpt-4o-mini"}));
        // Fixes the layout of the text: message, status in brackets, then the details.
        QCOMPARE(LLMException(QStringLiteral("network_error"), 400, QStringLiteral("Connection refused")).text(),
                 QStringLiteral("LLMException: network_error (400) - Connection refused"));
    }

    void headersAndPath_data()
    {
        // An empty url stands for the provider's default. creationHeaders is compared with
        // headers() and requestHeaders with requestHeaders(), two lists that differ for the same
        // client.
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("creationHeaders");
        QTest::addColumn<QString>("requestHeaders");
        QTest::addColumn<QString>("path");
        const QString bearer = QStringLiteral("Authorization: Bearer k");
        QTest::newRow("openai default") << int(LLMProvider::openai) << "" << true << "Content-Type: application/json; Authorization: Bearer k"
                                        << bearer << "/v1/chat/completions";
        // A missing key doesn't drop the header: the word null is sent in its place.
        QTest::newRow("openai without key") << int(LLMProvider::openai) << "" << false << "Content-Type: application/json; Authorization: Bearer null"
                                            << "Authorization: Bearer null" << "/v1/chat/completions";
        // Claude's key appears only in the request headers, under x-api-key, and there is no
        // Authorization header.
        QTest::newRow("claude default") << int(LLMProvider::claude) << "" << true << "anthropic-version: 2023-06-01"
                                        << "x-api-key: k; anthropic-version: 2023-06-01; content-type: application/json" << "/v1/messages";
        QTest::newRow("claude without key") << int(LLMProvider::claude) << "" << false << "anthropic-version: 2023-06-01"
                                            << "x-api-key: null; anthropic-version: 2023-06-01; content-type: application/json" << "/v1/messages";
        // The provider decides path and authentication, whatever the base URL.
        QTest::newRow("claude behind a gateway") << int(LLMProvider::claude) << "https://gateway.example/anthropic" << true
                                                 << "anthropic-version: 2023-06-01"
                                                 << "x-api-key: k; anthropic-version: 2023-06-01; content-type: application/json"
                                                 << "/v1/messages";
        // Unlike OpenAI and Claude, Ollama without a key sends no authentication header at all.
        QTest::newRow("ollama default") << int(LLMProvider::ollama) << "" << false << ""
                                        << "content-type: application/json; accept: application/json" << "/api/chat";
        QTest::newRow("ollama on another machine") << int(LLMProvider::ollama) << "http://10.0.0.2:11434" << false << ""
                                                   << "content-type: application/json; accept: application/json" << "/api/chat";
        // Once a key is given, Ollama adds the bearer header after its two fixed ones.
        QTest::newRow("ollama behind a gateway with a key")
            << int(LLMProvider::ollama) << "https://gateway.example" << true << ""
            << "content-type: application/json; accept: application/json; Authorization: Bearer k" << "/api/chat";
        // Neither the port Ollama uses by default nor the path in this base URL changes anything:
        // the client stays an OpenAI one and endpointPath() doesn't include /v1x.
        QTest::newRow("openai url on the local server") << int(LLMProvider::openai) << "http://localhost:11434/v1x" << true
                                                        << "Content-Type: application/json; Authorization: Bearer k" << bearer
                                                        << "/v1/chat/completions";
        QTest::newRow("deepseek default") << int(LLMProvider::deepseek) << "" << true << "" << bearer << "/v1/chat/completions";
        QTest::newRow("grok empty url") << int(LLMProvider::grok) << "" << true << "" << bearer << "/v1/chat/completions";
    }
    void headersAndPath()
    {
        QFETCH(int, provider);
        QFETCH(QString, url);
        QFETCH(bool, withKey);
        QFETCH(QString, creationHeaders);
        QFETCH(QString, requestHeaders);
        QFETCH(QString, path);
        // The key is spelled out as std::optional<QString> because a QString and std::nullopt have
        // no common type for the conditional.
        const auto client = createLlmClient(withKey ? std::optional<QString>(QStringLiteral("k")) : std::nullopt, url,
                                            QStringLiteral("m"), LLMProvider(provider));
        QCOMPARE(int(client->provider()), provider);
        // An empty base URL falls back to the default, and any other is kept exactly as given.
        QCOMPARE(client->baseUrl(), url.isEmpty() ? defaultBaseUrl(LLMProvider(provider)) : url);
        QCOMPARE(describeHeaders(client->headers()), creationHeaders);
        QCOMPARE(describeHeaders(client->requestHeaders()), requestHeaders);
        QCOMPARE(client->endpointPath(), path);
    }

    void wholeReplies_data()
    {
        QTest::addColumn<int>("provider");
        // A provider added to allProviders() gets a row by itself, and then needs a transcript
        // called "whole" too.
        for (const LLMProvider provider : allProviders())
            QTest::newRow(qPrintable(providerName(provider))) << int(provider);
    }
    void wholeReplies()
    {
        QFETCH(int, provider);
        TestHttpServer server;
        QVERIFY(server.listen());
        const Transcript transcript = loadTranscript(providerName(LLMProvider(provider)), QStringLiteral("whole"));
        server.enqueue(transcript.reply(3));
        const auto client = clientFor(LLMProvider(provider), server);
        const LlmResponse response = runTask(client->complete(titleRequest()));
        QVERIFY(!response.isDelta);
        QCOMPARE(response.firstContent(), transcript.expectedText);
        // value(0) gives an empty record if no request arrived, so the comparisons below fail
        // instead of reading past the end of the list.
        const RecordedRequest &request = server.requests().value(0);
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(request.path, client->endpointPath().toUtf8());
        // Claude must not send its key as a bearer token, so there the header has to be absent,
        // which reads as an empty array.
        QCOMPARE(request.header("authorization"), provider == int(LLMProvider::claude) ? QByteArray() : QByteArray("Bearer sk-test"));
        // The bytes that reached the server must equal a freshly built body in UTF-8, which ties
        // this test to the bodies checked in LlmBodyTest.
        QCOMPARE(request.body, compactJson(client->buildRequestBody(titleRequest())).toUtf8());
    }

    void replyTextDecoding_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // or the error's details
        QTest::newRow("utf-8 by default") << QByteArray("application/json") << QByteArray(R"({"message":{"content":"Grüße 日本"}})")
                                          << QStringLiteral("Grüße 日本");
        // FC and DF are ü and ß in ISO-8859-1 and would be invalid as UTF-8 here. The literal is
        // split before the e because the compiler would otherwise read it as a third hex digit of
        // \xDF.
        QTest::newRow("named charset") << QByteArray("application/json; charset=ISO-8859-1")
                                       << QByteArray("{\"message\":{\"content\":\"Gr\xFC\xDF" "e\"}}") << QStringLiteral("Grüße");
        // The byte FF can't occur in UTF-8. The whole call has to fail, not return text with a
        // replacement character.
        QTest::newRow("invalid utf-8") << QByteArray("application/json") << QByteArray("{\"message\":{\"content\":\"\xFF\"}}")
                                       << QStringLiteral("unknown_error 500");
        // Valid JSON, but a reply has to be an object at the top level.
        QTest::newRow("not an object") << QByteArray("application/json") << QByteArray("[1,2]") << QStringLiteral("unknown_error 500");
        QTest::newRow("not JSON") << QByteArray("text/plain") << QByteArray("Bad Gateway") << QStringLiteral("unknown_error 500");
        // The member exists but holds a string where an object is expected. Like the three rows
        // above, it fails with 500 although the server answers 200.
        QTest::newRow("wrong member type") << QByteArray("application/json") << QByteArray(R"({"message":"x"})")
                                           << QStringLiteral("unknown_error 500");
    }
    void replyTextDecoding()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        TestHttpServer server;
        QVERIFY(server.listen());
        ScriptedReply reply = ScriptedReply::json(200, body);
        // Replaces the whole header list, so the row's content type is the only one sent.
        reply.headers = {{"Content-Type", contentType}};
        server.enqueue(reply);
        const auto client = clientFor(LLMProvider::ollama, server);
        // The expected text also selects the branch, so a row for a successful reply must not
        // begin with "unknown_error".
        if (expected.startsWith(QLatin1String("unknown_error"))) {
            const LLMException error = completeFailure(client);
            QCOMPARE(QStringLiteral("%1 %2").arg(error.message()).arg(error.statusCode()), expected);
            return;
        }
        // firstContent() is optional; wrapping the expected text makes a reply without content a
        // mismatch.
        QCOMPARE(runTask(client->complete(titleRequest())).firstContent(), std::optional<QString>(expected));
    }

    // A whole call answered with an error status fails with the provider's message, as a
    // streamed one does.
    void errorStatusFails()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(loadTranscript(QStringLiteral("openai"), QStringLiteral("error-401")).reply());
        const LLMException error = completeFailure(clientFor(LLMProvider::openai, server));
        QCOMPARE(error.message(), QStringLiteral("http_error"));
        QCOMPARE(error.statusCode(), 401);
        // Only the start is compared: the status, then the message taken from the provider's error
        // body.
        QVERIFY2(error.details().startsWith(QStringLiteral("HTTP 401: Incorrect API key provided")), qPrintable(error.details()));
    }

    void transportFailures()
    {
        // Port 0 lets the system pick a free port. Closing the server then leaves an address where
        // nothing listens, so the connection is refused.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        // The port must be read before close(), since a server that isn't listening reports port
        // 0.
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        const LLMException refused = completeFailure(createLlmClient(std::nullopt, url, QStringLiteral("m"), LLMProvider::ollama));
        // No HTTP reply exists here, so the 400 comes from the client's own mapping of network
        // errors.
        QCOMPARE(refused.text(), QStringLiteral("LLMException: network_error (400) - Connection refused"));
        // An unusable base URL is reported as unknown_error with 500, apart from the network
        // errors above.
        const LLMException invalid = completeFailure(createLlmClient(std::nullopt, QStringLiteral("not a url"), QStringLiteral("m"), LLMProvider::openai));
        QCOMPARE(invalid.message(), QStringLiteral("unknown_error"));
        QCOMPARE(invalid.statusCode(), 500);
    }

    // The path is appended to the base URL as text; Qt's HTTP client then folds the double slash
    // of a base URL ending in "/", so such a URL still reaches the endpoint.
    void trailingSlashStillReachesThePath()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(loadTranscript(QStringLiteral("openai"), QStringLiteral("whole")).reply());
        // The base URL ends in "/" and the endpoint path begins with one, so the joined text
        // contains "//v1".
        const auto client = createLlmClient(QStringLiteral("k"), server.url(QStringLiteral("/")).toString(), QStringLiteral("m"), LLMProvider::openai);
        runTask(client->complete(titleRequest()));
        QCOMPARE(server.requests().value(0).path, QByteArray("/v1/chat/completions"));
    }

    void cancellingCompleteClosesTheConnection()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The body stops after "{" and the connection stays open, so the reply can't complete and
        // only the cancellation can end the call.
        ScriptedReply reply = ScriptedReply::stream("application/json", "{");
        reply.keepOpen = true;
        server.enqueue(reply);
        CancellationToken token;
        // The token is captured by copy, so this works only because copies share one cancelled
        // state. The timer is set before runTask() because it fires while that call is waiting.
        QTimer::singleShot(50, [token] { token.cancel(); });
        QVERIFY_THROWS_EXCEPTION(CancelledError, runTask(clientFor(LLMProvider::openai, server)->complete(titleRequest(), token)));
        // The server may notice the closed connection only after the exception has arrived, so the
        // test waits for it instead of checking at once.
        QVERIFY(spinUntil([&] { return server.closedByClient() == 1; }));
    }
};

TESSARY_TEST_CLASS(LlmClientTest)
#include "llmclienttest.moc"
