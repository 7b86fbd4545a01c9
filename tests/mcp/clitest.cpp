#include "peers.h"

#include "support/clirun.h"
#include "support/testmain.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace tessary;

// tessary-cli mcp, run as the user runs it.
class McpCliTest : public QObject
{
    Q_OBJECT

    struct Outcome
    {
        int exitCode = -1;
        QByteArray out;
        QString err;
    };

    static Outcome cli(const QStringList &args)
    {
        const auto run = test::runCli(QStringList{QStringLiteral("mcp")} + args);
        return {run.exitCode, run.out, QString::fromUtf8(run.err)};
    }

    static QStringList everythingStdio()
    {
        return {QStringLiteral("--command"), QStringLiteral("node"), QStringLiteral("--arg"), test::everythingScript(),
                QStringLiteral("--arg"), QStringLiteral("stdio")};
    }

private Q_SLOTS:
    void initTestCase()
    {
        TESSARY_REQUIRE_PEERS();
        QVERIFY2(QFile::exists(QStringLiteral(TESSARY_BINARY_DIR "/src/cli/tessary-cli")), "tessary-cli is not built");
    }

    void toolsAndCallOverStdio()
    {
        const Outcome tools = cli(QStringList{QStringLiteral("tools")} + everythingStdio());
        QCOMPARE(tools.exitCode, 0);
        const Json list = Json::parse(tools.out.toStdString());
        QVERIFY(list.is_array() && list.size() > 5);
        QVERIFY(list[0]["name"] == "echo");

        const Outcome call = cli(QStringList{QStringLiteral("call")} + everythingStdio()
                                 + QStringList{QStringLiteral("echo"), QStringLiteral("{\"message\":\"from the cli\"}")});
        QCOMPARE(call.exitCode, 0);
        QVERIFY(Json::parse(call.out.toStdString())["content"][0]["text"] == "Echo: from the cli");
    }

    void toolsOverEventStream()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const quint16 port = test::freePort();
        environment.insert(QStringLiteral("PORT"), QString::number(port));
        test::PeerProcess server(QStringLiteral("node"), {test::everythingScript(), QStringLiteral("sse")}, environment);
        QVERIFY(test::waitForPort(port));
        const Outcome tools = cli({QStringLiteral("tools"), QStringLiteral("--url"), QStringLiteral("http://127.0.0.1:%1/sse").arg(port)});
        QCOMPARE(tools.exitCode, 0);
        QVERIFY(Json::parse(tools.out.toStdString()).size() > 5);
    }

    void failingServerShowsItsStandardError()
    {
        const Outcome missing = cli({QStringLiteral("tools"), QStringLiteral("--command"), QStringLiteral("sh"), QStringLiteral("--arg"),
                                     QStringLiteral("-c"), QStringLiteral("--arg"), QStringLiteral("echo 'cannot open config.toml' >&2; exit 4")});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY(missing.out.isEmpty());
        QVERIFY2(missing.err.startsWith(QLatin1String("Exception: MCP server exited with code 4: cannot open config.toml")), qPrintable(missing.err));
        QVERIFY(missing.err.contains(QLatin1String("standard error")));

        const Outcome badArguments = cli(QStringList{QStringLiteral("call")} + everythingStdio() + QStringList{QStringLiteral("echo"), QStringLiteral("[1]")});
        QCOMPARE(badArguments.exitCode, 2);
        const Outcome noServer = cli({QStringLiteral("tools")});
        QCOMPARE(noServer.exitCode, 2);
        QVERIFY(noServer.err.contains(QLatin1String("usage: tessary-cli mcp")));
    }

    // Stopped from outside while its server is busy in a call, the command still ends the
    // server before it ends itself by the same signal.
    void stopSignalsLeaveNoServerBehind_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void stopSignalsLeaveNoServerBehind()
    {
        QFETCH(int, signal);
        QTemporaryDir directory;
        const QString pidFile = directory.filePath(QStringLiteral("busy"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PEER_PID_FILE"), pidFile);
        QProcess cli;
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral(TESSARY_BINARY_DIR "/src/cli/tessary-cli"),
                  {QStringLiteral("mcp"), QStringLiteral("call"), QStringLiteral("--command"), QStringLiteral("node"), QStringLiteral("--arg"),
                   test::scriptedPeer(), QStringLiteral("--arg"), QStringLiteral("script"), QStringLiteral("--arg"), QStringLiteral("busy"),
                   QStringLiteral("work"), QStringLiteral("{}")});
        QVERIFY(test::spinUntil([&] { return QFile(pidFile).size() > 0; }));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t server = pid_t(file.readAll().toLongLong());
        QVERIFY(server > 0 && ::kill(server, 0) == 0);

        ::kill(pid_t(cli.processId()), signal);
        QVERIFY(test::spinUntil([&] { return cli.state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
        QCOMPARE(cli.exitStatus(), QProcess::CrashExit); // ended by the signal, as it was asked
        QVERIFY2(test::spinUntil([&] { return ::kill(server, 0) != 0; }, std::chrono::seconds(5)), "the busy server outlived the command");
    }
};

TESSARY_TEST_CLASS(McpCliTest)
#include "clitest.moc"
