#include "peers.h"

#include "mcp/stdiotransport.h"

#include "base/errors.h"
#include "support/coroutinetest.h"
#include "support/testmain.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace tessary;
using namespace tessary::mcp;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<StdioTransport> startPeer(const QStringList &args, const Json &env = Json::object())
{
    auto transport = std::make_unique<StdioTransport>(
        McpServerConfig::fromJson(test::serverJson(QStringLiteral("node"), QStringList{test::scriptedPeer()} + args, env)));
    test::runTask(transport->connect());
    return transport;
}

JsonRpcMessage ask(StdioTransport &transport, const QString &method, Json params = Json::object())
{
    return test::runTask(transport.sendRequest(JsonRpcMessage::request(QStringLiteral("q-") + method, method, std::move(params))));
}

} // namespace

// The stdio transport against a peer that writes what no well-behaved server would.
class StdioFaultTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { TESSARY_REQUIRE_PEERS(); }

    // Answers that are hard to read are read, not left to time out.
    void awkwardAnswersRead()
    {
        auto peer = startPeer({QStringLiteral("script")});
        QCOMPARE(toQString(ask(*peer, QStringLiteral("latin1")).result["text"]), QStringLiteral(u"caf\uFFFD"));
        QCOMPARE(ask(*peer, QStringLiteral("bom")).id, QStringLiteral("q-bom"));
        // The server's request under the number 0 is answered under the number 0.
        QCOMPARE(toQString(ask(*peer, QStringLiteral("asknumeric")).result["line"]),
                 QStringLiteral(R"({"id":0,"jsonrpc":"2.0","result":{"roots":[]}})"));
        test::runTask(peer->disconnect());
    }

    // A notification nested 70,000 levels is dropped, an answer nested past the bound fails its
    // request, and the server stays usable.
    void deeplyNestedMessages()
    {
        auto peer = startPeer({QStringLiteral("script")});
        try {
            ask(*peer, QStringLiteral("deep"));
            QFAIL("an answer nested 600 levels deep was taken");
        } catch (const GeneralError &e) {
            QCOMPARE(e.text(), QStringLiteral("Exception: The server's answer could not be read: JSON nested deeper than 512 levels"));
        }
        QCOMPARE(ask(*peer, QStringLiteral("echo")).id, QStringLiteral("q-echo"));
        test::runTask(peer->disconnect());
    }

    // An answer that cannot be read fails its request at once, saying why (the id is read even
    // when it comes last, as SDK servers write it).
    void unreadableAnswersFailAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("failure"); // empty: the answer is read
        QTest::newRow("number out of range") << "overflow" << "Exception: The server's answer could not be read: number overflow parsing '1e400'";
        QTest::newRow("400-digit integer") << "digits" << "Exception: The server's answer could not be read: number overflow parsing '999";
        QTest::newRow("lone surrogate") << "surrogate" << "";
        QTest::newRow("error member as text")
            << "errortext" << "Exception: The server's answer could not be read: the \"error\" member must be a JSON object";
    }
    void unreadableAnswersFailAtOnce()
    {
        QFETCH(QString, kind);
        QFETCH(QString, failure);
        McpClientSettings settings;
        settings.requestTimeout = 1h; // only the answer can end the request within the watchdog
        StdioTransport peer(McpServerConfig::fromJson(test::serverJson(QStringLiteral("node"), {test::scriptedPeer(), QStringLiteral("script")})),
                            settings);
        test::runTask(peer.connect());
        if (!failure.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("dropped a message of node \\(id q-unreadable\\) that could not be read")));
        try {
            const JsonRpcMessage answer = ask(peer, QStringLiteral("unreadable"), Json{{"kind", toStd(kind)}});
            QVERIFY2(failure.isEmpty(), "an unreadable answer was taken");
            QCOMPARE(toQString(answer.result["text"]), QStringLiteral(u"a\uFFFDb"));
        } catch (const GeneralError &e) {
            QVERIFY2(!failure.isEmpty() && e.text().startsWith(failure), qPrintable(e.text()));
        }
        test::runTask(peer.disconnect());
    }

    // A server that sends requests without reading their answers gets answers up to a bound and
    // no more: the rest are dropped (logged once), and what we hold stays small.
    void requestFloodIsBounded()
    {
        auto peer = startPeer({QStringLiteral("script")});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("sends requests faster than it takes their answers")));
        const qint64 before = test::residentKiB();
        test::resetPeakResident();
        const JsonRpcMessage answer = ask(*peer, QStringLiteral("requests"), Json{{"count", 60}, {"idBytes", 256 << 10}});
        QCOMPARE(answer.id, QStringLiteral("q-requests"));
        const qint64 grownMiB = (test::peakResidentKiB() - before) / 1024;
        QVERIFY2(grownMiB < 150, qPrintable(QStringLiteral("peaked %1 MiB higher under 60 requests with 256 KiB ids").arg(grownMiB)));
        test::runTask(peer->disconnect());
    }

    // The protocol version a server answers is held to the same rule as over HTTP: one we do not
    // speak fails the start.
    void protocolVersionAnswered_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the one offered") << "2024-11-05" << true;
        QTest::newRow("a newer one we speak") << "2025-06-18" << true;
        QTest::newRow("unknown") << "1999-01-01" << false;
    }
    void protocolVersionAnswered()
    {
        QFETCH(QString, version);
        QFETCH(bool, accepted);
        const QString answer = QStringLiteral(R"({"jsonrpc":"2.0","id":"init-1","result":{"protocolVersion":"%1"}})").arg(version);
        StdioTransport peer(McpServerConfig::fromJson(
            test::serverJson(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("read line; echo '%1'; cat > /dev/null").arg(answer)})));
        test::runTask(peer.connect());
        const QString failure = [&] {
            try {
                test::runTask(peer.initialize());
                return QString();
            } catch (const std::exception &) {
                return errorText(std::current_exception());
            }
        }();
        QCOMPARE(failure.isEmpty(), accepted);
        if (!accepted)
            QCOMPARE(failure, QStringLiteral("Exception: The MCP server sh answered with protocol version \"1999-01-01\", which this client does not speak"));
        test::runTask(peer.disconnect());
    }

    // A line that never ends fails what waits and ends the connection at 64 MiB.
    void endlessLineEndsTheConnection()
    {
        auto peer = startPeer({QStringLiteral("script")});
        try {
            ask(*peer, QStringLiteral("endless"));
            QFAIL("an endless line was read on");
        } catch (const GeneralError &e) {
            QCOMPARE(e.text(), QStringLiteral("Exception: The MCP server sent a message longer than 64 MiB; the connection was ended"));
        }
        QCOMPARE(peer->status().type, ProcessStateType::error);
        QVERIFY(test::spinUntil([&] { return peer->processId() == 0; }));
    }

    // Standard error is kept to its last 64 KiB however much of it comes.
    void standardErrorFloodKeepsItsTail()
    {
        auto peer = startPeer({QStringLiteral("script")});
        const qint64 before = test::residentKiB();
        const JsonRpcMessage answer = ask(*peer, QStringLiteral("flood"), Json{{"mb", 256}});
        QCOMPARE(answer.id, QStringLiteral("q-flood"));
        const QStringList tail = peer->standardErrorTail();
        QCOMPARE(tail.last(), QStringLiteral("last words"));
        QVERIFY(tail.join(QLatin1Char('\n')).size() <= StdioTransport::keptErrorBytes);
        const qint64 grownMiB = (test::residentKiB() - before) / 1024;
        QVERIFY2(grownMiB < 64, qPrintable(QStringLiteral("grew by %1 MiB while 256 MiB went by").arg(grownMiB)));
        test::runTask(peer->disconnect());
    }

    // Once the server's process was reaped, its group number may be another program's, so the
    // group is not signalled any more; what the server left behind is still ended at the
    // disconnect, found as a process of that server re-parented to us.
    void leftoverOfAnExitedServerIsEnded()
    {
        QTemporaryDir directory;
        const QString pidFile = directory.filePath(QStringLiteral("pid"));
        auto peer = startPeer({QStringLiteral("orphan")}, Json{{"PEER_PID_FILE", toStd(pidFile)}});
        QVERIFY(test::spinUntil([&] { return peer->status().type == ProcessStateType::exited; }));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t left = pid_t(file.readAll().toLongLong());
        QVERIFY(left > 0);
        QVERIFY(::kill(left, 0) == 0);
        test::runTask(peer->disconnect());
        const bool alive = ::kill(left, 0) == 0; // reaped by the disconnect, so not even a zombie
        ::kill(left, SIGKILL);
        QVERIFY(!alive);
    }
};

TESSARY_TEST_CLASS(StdioFaultTest)
#include "stdiofaulttest.moc"
