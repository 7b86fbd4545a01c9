#include "peers.h"

#include "mcp/stdiotransport.h"

#include "base/errors.h"
#include "support/coroutinetest.h"
#include "support/testmain.h"

#include <QFile>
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

// The resident set of this process in KiB.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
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
            QCOMPARE(e.text(), QStringLiteral("Exception: The answer of the MCP server to q-deep is nested deeper than 512 levels"));
        }
        QCOMPARE(ask(*peer, QStringLiteral("echo")).id, QStringLiteral("q-echo"));
        test::runTask(peer->disconnect());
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
        const qint64 before = residentKiB();
        const JsonRpcMessage answer = ask(*peer, QStringLiteral("flood"), Json{{"mb", 256}});
        QCOMPARE(answer.id, QStringLiteral("q-flood"));
        const QStringList tail = peer->standardErrorTail();
        QCOMPARE(tail.last(), QStringLiteral("last words"));
        QVERIFY(tail.join(QLatin1Char('\n')).size() <= StdioTransport::keptErrorBytes);
        const qint64 grownMiB = (residentKiB() - before) / 1024;
        QVERIFY2(grownMiB < 64, qPrintable(QStringLiteral("grew by %1 MiB while 256 MiB went by").arg(grownMiB)));
        test::runTask(peer->disconnect());
    }

    // Once the server's process was reaped, its group number may be another program's: the
    // group is not signalled any more, so what the server left in it lives on untouched.
    void reapedGroupIsNotSignalled()
    {
        QTemporaryDir directory;
        const QString pidFile = directory.filePath(QStringLiteral("pid"));
        auto peer = startPeer({QStringLiteral("orphan")}, Json{{"PEER_PID_FILE", toStd(pidFile)}});
        QVERIFY(test::spinUntil([&] { return peer->status().type == ProcessStateType::exited; }));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t left = pid_t(file.readAll().toLongLong());
        QVERIFY(left > 0);
        test::runTask(peer->disconnect());
        peer.reset();
        QTest::qWait(100);
        const bool alive = ::kill(left, 0) == 0;
        ::kill(left, SIGKILL);
        QVERIFY(alive);
    }
};

TESSARY_TEST_CLASS(StdioFaultTest)
#include "stdiofaulttest.moc"
