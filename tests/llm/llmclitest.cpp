// tessary-cli llm against the replayed transcripts: every provider answers with the full text,
// streamed or whole; failures print the error's text form and exit 1.

#include "support/coroutinetest.h"
#include "support/clirun.h"
#include "support/testmain.h"
#include "transcript.h"

#include <QFile>
#include <QProcess>
#include <QTest>

using namespace tessary;
using namespace tessary::test;

namespace {

using Run = CliRun;

// The peak resident memory of a running process, in MiB (VmHWM), or -1 when it cannot be read.
qint64 peakMemoryMiB(qint64 pid)
{
    // The /proc file system is a Linux feature, so on another platform the open fails and the
    // result is -1. The caller folds that into a peak that starts at 0, and its check for a peak
    // above 0 then fails.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmHWM:   20480 kB" loses its 6-character label and the padding, is cut
        // at the space to "20480", and gives 20480 / 1024 = 20 MiB.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    }
    // A process that has exited but is not yet reaped still has a status file, though without
    // memory lines, so it ends up here.
    return -1;
}

// One streamed event in the OpenAI form, ended by its blank line. The text goes in unescaped, so
// it must already be valid inside a JSON string. The null finish_reason leaves the reply open, so
// a flood of these events has no end of its own.
QByteArray chunkEvent(const QByteArray &text)
{
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text + "\"},\"finish_reason\":null}]}\n\n";
}

} // namespace

// Lets a ScriptedReply be a column of a test table. The macro has to stand at global scope, before
// the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(tessary::test::ScriptedReply)

class LlmCliTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with the test of the same name without the _data suffix. The rows come
    // from allProviders(), so a provider added there is tested at once and needs both a "stream"
    // and a "whole" transcript.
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
        // No --key is given, so the key checked in the request's header further down has to come
        // from the environment.
        QStringList arguments{"llm", "chat", "--provider", provider, "--model", "m", "--url", server.url().toString(),
                              "--system", "Be brief.", "Hello"};
        if (whole)
            arguments.append(QStringLiteral("--whole"));
        // The child starts from a copy of the test's own environment, so library paths and the
        // like still hold. The insert replaces a key that the developer's shell may have set.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSARY_API_KEY"), QStringLiteral("sk-from-env"));
        const Run run = runCli(arguments, environment);
        // Standard error is compared first: a failing check ends the test, and this one shows the
        // program's own message instead of a bare exit code.
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QString::fromUtf8(run.out), *transcript.expectedText + QLatin1Char('\n'));
        QCOMPARE(server.requests().size(), 1);
        // The key goes where the provider wants it.
        const bool claude = provider == QLatin1String("claude");
        QCOMPARE(server.requests().first().header(claude ? "x-api-key" : "authorization"),
                 claude ? QByteArray("sk-from-env") : QByteArray("Bearer sk-from-env"));
        // The fallback passed to value() equals the expected answer, so a body without a "stream"
        // field passes and a field that says the opposite fails. For a whole call, an absent field
        // gives false, which equals !whole.
        const auto body = parseJson(server.requests().first().body);
        QVERIFY(body && body->is_object());
        QCOMPARE(body->value("stream", !whole), !whole);
        // The providers place the system text in different parts of the body, so the check looks
        // for it anywhere in the raw bytes.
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
        // The printed form is the error's message, its status in brackets, a dash and the details.
        // The 401 appears twice because the details name the HTTP status themselves.
        QCOMPARE(run.err, QByteArray("LLMException: http_error (401) - HTTP 401: invalid x-api-key\n"));
    }

    // A stream cut off before its end keeps what arrived on standard output, and fails.
    void cutOffReplyFails()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // This event has neither a finish_reason nor a [DONE] after it, so the end of the
        // connection counts as a cut and not as the end of the reply.
        server.enqueue(ScriptedReply::stream("text/event-stream", "data: {\"choices\":[{\"delta\":{\"content\":\"Part\"}}]}\n\n"));
        const Run run = runCli({"llm", "chat", "--provider", "openai", "--model", "m", "--url", server.url().toString(), "Hello"});
        QCOMPARE(run.exitCode, 1);
        // Only the start is compared, which leaves open whether a line break follows the partial
        // text.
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
        // An inherited exemption list could send the call around the proxy, so both spellings are
        // removed.
        environment.remove(QStringLiteral("no_proxy"));
        environment.remove(QStringLiteral("NO_PROXY"));
        // The .invalid domain is reserved and does not resolve, so an answer can only have come
        // through the proxy.
        const Run run = runCli({"llm", "chat", "--provider", "openai", "--model", "m", "--key", "k", "--url",
                                "http://model.invalid", "Hello"},
                               environment);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QString::fromUtf8(run.out), *loadTranscript(QStringLiteral("openai"), QStringLiteral("stream")).expectedText + QLatin1Char('\n'));
        QCOMPARE(proxy.requests().size(), 1);
        // A client sends a plain HTTP proxy the absolute URL in the request line. A direct request
        // would have recorded just /v1/chat/completions.
        QCOMPARE(proxy.requests().first().path, QByteArray("http://model.invalid/v1/chat/completions"));
    }

    // Whole calls answered with an error status fail with the status and the provider's message,
    // whatever the body holds.
    void wholeCallErrorStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("401 with the provider's error") << 401 << QByteArray("{\"error\":{\"message\":\"Incorrect API key provided\"}}")
                                                       << QByteArray("LLMException: http_error (401) - HTTP 401: Incorrect API key provided\n");
        QTest::newRow("429 with the provider's error") << 429 << QByteArray("{\"error\":{\"message\":\"Rate limit reached\"}}")
                                                       << QByteArray("LLMException: http_error (429) - HTTP 429: Rate limit reached\n");
        // Here "error" is a plain text instead of an object with a "message", and it must be read
        // as the message too.
        QTest::newRow("500 with a text error") << 500 << QByteArray("{\"error\":\"overloaded\"}")
                                               << QByteArray("LLMException: http_error (500) - HTTP 500: overloaded\n");
        // Nothing in this body says what failed, so the expected text ends in "Scripted", a word
        // the body does not hold. The content "fine" must not appear as a reply.
        QTest::newRow("401 shaped like a completion") << 401 << QByteArray("{\"choices\":[{\"message\":{\"content\":\"fine\"}}]}")
                                                      << QByteArray("LLMException: http_error (401) - HTTP 401: Scripted\n");
    }
    void wholeCallErrorStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, err);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(ScriptedReply::json(status, body));
        const Run run = runCli({"llm", "chat", "--provider", "openai", "--model", "m", "--key", "k", "--url",
                                server.url().toString(), "--whole", "Hello"});
        QCOMPARE(run.err, err);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.exitCode, 1);
    }

    // A service that sends as fast as it can, forever, cannot grow the program's memory: what Qt
    // reads ahead is bounded, and so is what a reply holds. The peak is read after a few seconds
    // of the flood (or at the call's end).
    void floodsStayBounded_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        // Builds a reply that opens with one real event and then repeats the given piece without
        // end.
        auto flood = [](const QByteArray &piece) {
            ScriptedReply reply = ScriptedReply::stream("text/event-stream", chunkEvent("start"));
            reply.repeat = piece;
            return reply;
        };
        QTest::newRow("keep-alive comments") << flood(": keep-alive\n\n");
        QTest::newRow("blank lines") << flood("\n");
        // The piece holds 2,000 events, from name0 to name1999, and is sent over and over. Their
        // data {} carries no text.
        QByteArray names;
        for (int i = 0; i < 2000; ++i)
            names += "event: name" + QByteArray::number(i) + "\ndata: {}\n\n";
        QTest::newRow("distinct event names") << flood(names);
        // Each event is 85 bytes long and carries 8 letters, so this row weighs on what is kept
        // for each record more than on the text.
        QTest::newRow("small events") << flood(chunkEvent("abcdefgh"));
    }
    void floodsStayBounded()
    {
        QFETCH(ScriptedReply, reply);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(reply);
        // The program is started directly instead of through runCli, because its memory has to be
        // read by process id while it is still running.
        QProcess process;
        process.start(QStringLiteral(TESSARY_BINARY_DIR "/src/cli/tessary-cli"),
                      {"llm", "chat", "--provider", "openai", "--model", "m", "--key", "k", "--url", server.url().toString(), "Hi"});
        // Ends the child's standard input, so that a read from it meets the end instead of
        // waiting.
        process.closeWriteChannel();
        QVERIFY(process.waitForStarted());
        qint64 peak = 0;
        const auto started = std::chrono::steady_clock::now();
        // The result is not checked: both ways out, the program's exit and 4 seconds of flood, are
        // fine, and the peak decides below.
        spinUntil([&] {
            process.readAllStandardOutput(); // what it prints is not kept here either
            if (process.state() == QProcess::Running)
                peak = std::max(peak, peakMemoryMiB(process.processId()));
            return process.state() == QProcess::NotRunning || std::chrono::steady_clock::now() - started > std::chrono::seconds(4);
        });
        qInfo() << "peak resident memory" << peak << "MiB";
        // A program still reading the flood would not end by itself. After the kill, the wait
        // reaps it before the QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        // A peak of 0 means that no reading succeeded, which would otherwise pass the upper bound
        // unnoticed.
        QVERIFY(peak > 0);
        QVERIFY2(peak < 200, qPrintable(QStringLiteral("%1 MiB").arg(peak)));
    }

    void badArguments()
    {
        // Exit code 2 sets bad arguments apart from a failed call, which exits with 1. Provider
        // names are matched with their case, so "OpenAI" is refused.
        QCOMPARE(runCli({"llm", "chat", "--provider", "OpenAI", "--model", "m", "Hi"}).exitCode, 2);
        // The provider has no default: leaving it out is an error of usage.
        QCOMPARE(runCli({"llm", "chat", "--model", "m", "Hi"}).exitCode, 2);
    }
};

TESSARY_TEST_CLASS(LlmCliTest)
#include "llmclitest.moc"
