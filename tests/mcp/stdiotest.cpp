/*
 * Runs the stdio transport against real child processes and checks the answers, error texts,
 * environments and leftover processes. A transport is built from a JSON server description,
 * connected, usually initialized, asked for tools or a tool call, and disconnected; the
 * asynchronous steps are mostly driven to their end by test::runTask. One class shares a single
 * connected server among its tests, one starts a fresh child per test and searches /proc for
 * survivors, and one swaps SHELL for a script to control the PATH on which commands are found.
 * Shared state is set up in initTestCase and undone in cleanupTestCase.
 */
#include "peers.h"

#include "mcp/shelllaunch.h"
#include "mcp/stdiotransport.h"

#include "base/errors.h"
#include "support/coroutinetest.h"
#include "support/jsoncompare.h"
#include "support/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <set>

using namespace tessary;
using namespace tessary::mcp;
using namespace std::chrono_literals;

namespace {

// Only builds the transport. The caller still has to run connect() before it sends anything, and
// disconnect() to stop a server that does not end by itself.
std::unique_ptr<StdioTransport> stdioClient(const Json &serverJson, McpClientSettings settings = {})
{
    return std::make_unique<StdioTransport>(McpServerConfig::fromJson(serverJson), settings);
}

} // namespace

// The stdio transport against the real reference server, one server for the whole class.
class StdioEverythingTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<StdioTransport> m_server;
    // The answer to the one initialize of the shared server, kept so that initializeAnswered can
    // look at it without a second handshake.
    JsonRpcMessage m_initialized;

private Q_SLOTS:
    void initTestCase()
    {
        TESSARY_REQUIRE_PEERS();
        // This server's own variable, and an override of a fixed one; a second server below
        // must see neither.
        m_server = stdioClient(test::everythingJson(Json{{"TESSARY_ONLY_A", "a"}, {"PYTHONIOENCODING", "latin-1"}}));
        test::runTask(m_server->connect());
        // The state is running as soon as connect() is through, before the initialize handshake
        // has been made.
        QCOMPARE(m_server->status().type, ProcessStateType::running);
        m_initialized = test::runTask(m_server->initialize());
    }

    void cleanupTestCase()
    {
        // m_server is still null when initTestCase was left before creating it, for example
        // because the required peers are not there.
        if (m_server)
            test::runTask(m_server->disconnect());
    }

    void initializeAnswered()
    {
        QCOMPARE(m_initialized.id, QStringLiteral("init-1"));
        QVERIFY(m_initialized.result["serverInfo"].contains("name"));
        QVERIFY(m_initialized.result["capabilities"].contains("tools"));
    }

    void completeToolList()
    {
        const JsonRpcMessage response = test::runTask(m_server->listTools());
        QCOMPARE(response.id, QStringLiteral("tool-list-1"));
        QSet<QString> names;
        for (const Json &tool : response.result["tools"]) {
            QVERIFY(tool.contains("inputSchema"));
            names.insert(toQString(tool["name"].get<std::string>()));
        }
        // The set drops repeated names, so the sizes agree only when each listed tool has a name
        // of its own. A page fetched twice would make the list longer than the set.
        QCOMPARE(names.size(), int(response.result["tools"].size())); // no page twice
        // The plain tools and the one the server adds for our roots capability; none for sampling,
        // which we do not advertise (its tool would only ever fail).
        for (const char *expected : {"echo", "get-sum", "get-env", "get-tiny-image", "trigger-long-running-operation",
                                     "get-roots-list"})
            QVERIFY2(names.contains(QLatin1String(expected)), expected);
        QVERIFY(!names.contains(QLatin1String("trigger-sampling-request")));
        // A cursor left in the result would tell the caller that more pages are to be fetched,
        // though listTools is expected to return the whole list.
        QVERIFY(!response.result.contains("nextCursor"));
    }

    void toolCalls()
    {
        const JsonRpcMessage echo = test::runTask(m_server->callTool(Json{{"message", "hello ☃"}}, QStringLiteral("echo")));
        QVERIFY(echo.id->startsWith(QLatin1String("tool-call-")));
        QCOMPARE(test::contentText(echo), QStringLiteral("Echo: hello ☃"));
        const JsonRpcMessage sum = test::runTask(m_server->callTool(Json{{"a", 2}, {"b", 40}}, QStringLiteral("get-sum")));
        // The sum of 2 and 40 is looked for inside the text, so the server's wording around the
        // number may change.
        QVERIFY2(test::contentText(sum).contains(QLatin1String("42")), qPrintable(test::contentText(sum)));
        // An unknown tool is the server's error to report, not a failure of the call.
        const JsonRpcMessage unknown = test::runTask(m_server->callTool(Json::object(), QStringLiteral("no-such-tool")));
        QVERIFY(unknown.result.value("isError", false) || unknown.error->code.has_value());
    }

    // The server asks us for our roots while it runs the tool; our answer lets it finish.
    void rootsRequestAnswered()
    {
        // Our answer holds an empty list of roots, and the tool's text says so. If the request
        // went unanswered, the tool could not report this.
        const JsonRpcMessage roots = test::runTask(m_server->callTool(Json::object(), QStringLiteral("get-roots-list")));
        QVERIFY2(test::contentText(roots).contains(QLatin1String("no roots are currently configured")), qPrintable(test::contentText(roots)));
    }

    void environmentPerServer()
    {
        // The second server runs beside the shared one, so a variable leaking from one
        // configuration to the other would show up in either direction.
        auto other = stdioClient(test::everythingJson(Json{{"TESSARY_ONLY_B", "b"}}));
        test::runTask(other->connect());
        test::runTask(other->initialize());
        const Json envA = Json::parse(toStd(test::contentText(test::runTask(m_server->callTool(Json::object(), QStringLiteral("get-env"))))));
        const Json envB = Json::parse(toStd(test::contentText(test::runTask(other->callTool(Json::object(), QStringLiteral("get-env"))))));
        // Disconnected before the comparisons, because a failing QCOMPARE returns from the test at
        // once and would skip the orderly stop.
        test::runTask(other->disconnect());

        QCOMPARE(envA.value("TESSARY_ONLY_A", ""), "a");
        QVERIFY(!envA.contains("TESSARY_ONLY_B"));
        // The server's own setting wins over the fixed value utf-8, which the second server still
        // gets. The override replaces only the variable it names.
        QCOMPARE(envA.value("PYTHONIOENCODING", ""), "latin-1");
        QCOMPARE(envA.value("PYTHONLEGACYWINDOWSSTDIO", ""), "utf-8");
        QCOMPARE(envB.value("TESSARY_ONLY_B", ""), "b");
        QVERIFY(!envB.contains("TESSARY_ONLY_A"));
        QCOMPARE(envB.value("PYTHONIOENCODING", ""), "utf-8");
        QCOMPARE(envB.value("PYTHONLEGACYWINDOWSSTDIO", ""), "utf-8");
        // Our own environment is passed on.
        QCOMPARE(envB.value("TESSARY_SOURCE_DIR", std::string("unset")), qEnvironmentVariable("TESSARY_SOURCE_DIR", QStringLiteral("unset")).toStdString());
    }
};

// Starting and stopping children: fast failures with the server's own words, and no process
// left behind.
class ProcessHygieneTest : public QObject
{
    Q_OBJECT

    // Every live process in one of `groups` (pids that led their own process group).
    static QList<qint64> processesInGroups(const std::set<qint64> &groups)
    {
        QList<qint64> found;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool isPid = false;
            const qint64 pid = entry.toLongLong(&isPid);
            // /proc also has directories that are no processes, such as sys; their names do not
            // parse as numbers.
            if (!isPid)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            // A process may end between the listing and this open. It is then gone, which is what
            // the caller wants to know, so it is passed over.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            // pid (comm) state ppid pgrp ...; comm may hold spaces, so read after the last ')'.
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            // For "812 (my app) S 1 800 ..." the fields begin with S, 1 and 800: state, parent and
            // process group. The size check guards the index 2, and zombies (Z) are left out
            // because they no longer run.
            if (fields.size() > 2 && fields[0] != "Z" && groups.count(fields[2].toLongLong()))
                found.append(pid);
        }
        return found;
    }

private Q_SLOTS:
    void missingCommandFailsAtOnceWithItsMessage()
    {
        auto client = stdioClient(test::serverJson(QStringLiteral("tessary-no-such-server"), {QStringLiteral("--flag")}));
        // Connecting succeeds even though the command does not exist; the failure comes out of
        // initialize().
        test::runTask(client->connect());
        QElapsedTimer timer;
        timer.start();
        try {
            test::runTask(client->initialize());
            QFAIL("initialize succeeded without a server");
        } catch (const GeneralError &e) {
            // 127 is the shell's exit code for a command it cannot find. The shell's own message
            // follows the colon, and only the command name in it is checked because the wording
            // differs between shells.
            QVERIFY2(e.text().startsWith(QLatin1String("Exception: MCP server exited with code 127: ")), qPrintable(e.text()));
            QVERIFY2(e.text().contains(QLatin1String("tessary-no-such-server")), qPrintable(e.text()));
        }
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(client->status().type, ProcessStateType::exited);
        QCOMPARE(client->status().exitCode, 127);
        QVERIFY(!client->standardErrorTail().isEmpty());
    }

    void serverThatDiesMidwayFailsItsRequest()
    {
        // The read makes the script wait for the first request, so it dies while that request is
        // open. Its exit code and its line on standard error then make up the error text.
        auto client = stdioClient(test::serverJson(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("read line; echo 'fatal: bad config' >&2; exit 3")}));
        test::runTask(client->connect());
        try {
            test::runTask(client->listTools());
            QFAIL("listTools succeeded");
        } catch (const GeneralError &e) {
            QCOMPARE(e.text(), QStringLiteral("Exception: MCP server exited with code 3: fatal: bad config"));
        }
        // Later writes fail at once too.
        QVERIFY_THROWS_EXCEPTION(GeneralError, test::runTask(client->listTools(), 2s));
    }

    void noCommandIsABadState()
    {
        // An empty configuration has no command, so connect() itself throws, unlike for a command
        // that is named but not found.
        StdioTransport client(McpServerConfig::fromJson(Json::object()));
        try {
            test::runTask(client.connect());
            QFAIL("connected without a command");
        } catch (const BadStateError &e) {
            QCOMPARE(e.text(), QStringLiteral("Bad state: Server command is not available!"));
        }
        QCOMPARE(client.status().type, ProcessStateType::error);
    }

    void hundredStartStopCyclesLeaveNoProcess()
    {
        McpClientSettings settings;
        // Keeps the cycles short in which the server ignores the terminate request and has to be
        // killed.
        settings.killAfter = 100ms;
        std::set<qint64> groups;
        const QList<Json> servers{
            // ends when its input closes
            test::serverJson(QStringLiteral("cat")),
            // ignores the terminate request and leaves a grandchild: needs the kill
            test::serverJson(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; sleep 60 & while :; do sleep 1; done")}),
        };
        for (int cycle = 0; cycle < 100; ++cycle) {
            // Cycles 0, 10, 20 and so on to 90 take the stubborn server, ten in all; the other
            // ninety take cat.
            auto client = stdioClient(servers[cycle % 10 == 0 ? 1 : 0], settings);
            test::runTask(client->connect());
            // The pid is noted while the server runs, and serves as its group number later. This
            // relies on each server leading its own process group; otherwise the search would
            // match nothing and pass without proving anything.
            groups.insert(client->processId());
            QVERIFY(client->processId() > 0);
            test::runTask(client->disconnect());
        }
        // And one real server.
        auto real = stdioClient(test::everythingJson());
        test::runTask(real->connect());
        test::runTask(real->initialize());
        groups.insert(real->processId());
        test::runTask(real->disconnect());

        // 100 cycles and one real server. A pid given out twice would make the set smaller and
        // fail here.
        QCOMPARE(groups.size(), 101u);
        // The sleep started by the stubborn script stays in the script's group, so it is found
        // too, even after its parent has gone. The search is repeated because processes may take a
        // moment to vanish.
        QVERIFY(test::spinUntil([&] { return processesInGroups(groups).isEmpty(); }, 5s));
    }

    void disconnectFailsWaitingRequests()
    {
        auto client = stdioClient(test::serverJson(QStringLiteral("cat"), {}));
        test::runTask(client->connect());
        std::exception_ptr error;
        bool ended = false;
        [&]() -> QCoro::Task<> {
            try {
                co_await client->listTools(); // cat echoes the request back: no response ever comes
            } catch (...) {
                error = std::current_exception();
            }
            ended = true;
        }();
        // The request must be waiting before the disconnect, or the test would not show what
        // happens to requests already under way.
        QVERIFY(test::spinUntil([&] { return client->pendingRequestCount() == 1; }));
        test::runTask(client->disconnect());
        QVERIFY(test::spinUntil([&] { return ended; }, 2s));
        QCOMPARE(errorText(error), QStringLiteral("Bad state: The MCP server was disconnected"));
    }
};

// Commands are found on the PATH the user's login shell sets, ahead of our own.
class LoginPathTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QByteArray m_savedShell;

    void writeExecutable(const QString &name, const QByteArray &text)
    {
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        // Without the execute bit neither the login shell nor the server script could be started.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).mkdir(QStringLiteral("bin"));
        // A login shell whose profile greets the user and puts a directory of its own first.
        writeExecutable(QStringLiteral("loginshell"),
                        "#!/bin/sh\necho 'Welcome back'\necho \"PATH=" + m_dir.filePath(QStringLiteral("bin")).toUtf8() + ":/usr/bin:/bin\"\n");
        // Lies in the directory that only the login shell's PATH names. The first argument and the
        // exit code 7 come back in the error text, which proves that this script ran and what it
        // was given.
        writeExecutable(QStringLiteral("bin/tessary-login-only-server"), "#!/bin/sh\necho \"found on the login PATH: $1\" >&2\nexit 7\n");
        m_savedShell = qgetenv("SHELL");
        qputenv("SHELL", m_dir.filePath(QStringLiteral("loginshell")).toUtf8());
        // Has to follow the change of SHELL, so that the environment is worked out anew with the
        // script as login shell.
        forgetBaseEnvironment();
    }

    void cleanupTestCase()
    {
        // SHELL belongs to the whole process, so without this later tests would go on using a
        // script in a temporary directory that is deleted with this object.
        qputenv("SHELL", m_savedShell);
        forgetBaseEnvironment();
    }

    void loginPathComesFirst()
    {
        const QProcessEnvironment environment = test::runTask(baseEnvironment());
        const QStringList path = environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'));
        // Also shows that the greeting the script prints before its PATH line does not end up in
        // the value.
        QCOMPARE(path.first(), m_dir.filePath(QStringLiteral("bin")));
        for (const QString &own : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
            QVERIFY2(path.contains(own), qPrintable(own)); // our own entries are kept behind it

        // The single and the double space show that the argument arrives whole. Split at spaces,
        // $1 would be just "a"; joined again, the double space would be lost.
        auto client = stdioClient(test::serverJson(QStringLiteral("tessary-login-only-server"), {QStringLiteral("a b  c")}));
        test::runTask(client->connect());
        try {
            test::runTask(client->initialize());
            QFAIL("the stand-in server answered");
        } catch (const GeneralError &e) {
            QCOMPARE(e.text(), QStringLiteral("Exception: MCP server exited with code 7: found on the login PATH: a b  c"));
        }
    }
};

TESSARY_TEST_CLASS(StdioEverythingTest)
TESSARY_TEST_CLASS(LoginPathTest)
TESSARY_TEST_CLASS(ProcessHygieneTest)
#include "stdiotest.moc"
