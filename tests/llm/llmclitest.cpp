// tessary-cli llm against the replayed transcripts: every provider answers with the full text,
// streamed or whole; failures print the error's text form and exit 1.

#include "support/coroutinetest.h"
#include "support/clirun.h"
#include "support/testmain.h"
#include "transcript.h"

#include <QProcess>
#include <QTest>

using namespace tessary;
using namespace tessary::test;

namespace {

using Run = CliRun;

} // namespace

class LlmCliTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyProviderAnswers_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("whole");
        for (const LLMProvider provider : allProviders()) {
            QTest::newRow(qPrintable(providerName(provider) + QStringLiteral(" streamed"))) << providerName(provider) << false;
            QTest::newRow(qPrintable(providerName(provider) + QStringLiteral(" whole"))) << providerName(provider) << true;
        }
    }
    void everyProviderAnswers()
    {
        QFETCH(QString, provider);
        QFETCH(bool, whole);
        TestHttpServer server;
        QVERIFY(server.listen());
        const Transcript transcript = loadTranscript(provider, whole ? QStringLiteral("whole") : QStringLiteral("stream"));
        server.enqueue(transcript.reply(7));
        QStringList arguments{"llm", "chat", "--provider", provider, "--model", "m", "--url", server.url().toString(),
                              "--system", "Be brief.", "Hello"};
        if (whole)
            arguments.append(QStringLiteral("--whole"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSARY_API_KEY"), QStringLiteral("sk-from-env"));
        const Run run = runCli(arguments, environment);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QString::fromUtf8(run.out), *transcript.expectedText + QLatin1Char('\n'));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().header("authorization"), QByteArray("Bearer sk-from-env"));
        const auto body = parseJson(server.requests().first().body);
        QVERIFY(body && body->is_object());
        QCOMPARE(body->value("stream", !whole), !whole);
        QVERIFY(server.requests().first().body.contains("Be brief."));
    }

    void failurePrintsTheErrorText()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(loadTranscript(QStringLiteral("claude"), QStringLiteral("error-401")).reply());
        const Run run = runCli({"llm", "chat", "--provider", "claude", "--model", "m", "--key", "bad", "--url",
                                server.url().toString(), "Hello"});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray("LLMException: http_error (401) - HTTP 401: invalid x-api-key\n"));
    }

    // A stream cut off before its end keeps what arrived on standard output, and fails.
    void cutOffReplyFails()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(ScriptedReply::stream("text/event-stream", "data: {\"choices\":[{\"delta\":{\"content\":\"Part\"}}]}\n\n"));
        const Run run = runCli({"llm", "chat", "--provider", "openai", "--model", "m", "--url", server.url().toString(), "Hello"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.startsWith("Part"));
        QCOMPARE(run.err, QByteArray("LLMException: network_error (500) - the reply was cut off\n"));
    }

    // The environment's proxy carries the call: the provider's host need not resolve here.
    void proxyFromTheEnvironment()
    {
        TestHttpServer proxy;
        QVERIFY(proxy.listen());
        proxy.enqueue(loadTranscript(QStringLiteral("openai"), QStringLiteral("stream")).reply(7));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("http_proxy"), proxy.url().toString());
        environment.remove(QStringLiteral("no_proxy"));
        environment.remove(QStringLiteral("NO_PROXY"));
        const Run run = runCli({"llm", "chat", "--provider", "openai", "--model", "m", "--key", "k", "--url",
                                "http://model.invalid", "Hello"},
                               environment);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QString::fromUtf8(run.out), *loadTranscript(QStringLiteral("openai"), QStringLiteral("stream")).expectedText + QLatin1Char('\n'));
        QCOMPARE(proxy.requests().size(), 1);
        QCOMPARE(proxy.requests().first().path, QByteArray("http://model.invalid/v1/chat/completions"));
    }

    void badArguments()
    {
        QCOMPARE(runCli({"llm", "chat", "--provider", "OpenAI", "--model", "m", "Hi"}).exitCode, 2);
        QCOMPARE(runCli({"llm", "chat", "--model", "m", "Hi"}).exitCode, 2);
    }
};

TESSARY_TEST_CLASS(LlmCliTest)
#include "llmclitest.moc"
