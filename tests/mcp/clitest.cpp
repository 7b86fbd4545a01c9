/*
 * Starts tessary-cli as a separate process against MCP servers and judges it by its exit code,
 * standard output and standard error. A server is either launched by the command itself, from
 * --command and --arg, or started by the test on a free port and reached by --url. Qt Test runs a
 * slot once for each row that its _data twin adds, and the columns fetched must match those
 * declared there. Results are read as JSON from standard output, while costs, prompts, progress
 * and the transport are looked for on standard error. The two signal tests bypass the run helper
 * and hold a QProcess, because they need the pid of a command that is still running. The class has
 * no fields, so a test hands nothing to the next one.
 */
#include "peers.h"

#include "support/clirun.h"
#include "support/testhttpserver.h"
#include "support/testmain.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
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
        // Not a code that a test here expects, so an Outcome left unfilled fails its first
        // comparison.
        int exitCode = -1;
        // Kept as raw bytes because most callers hand it to the JSON parser. The error text below
        // is decoded from UTF-8 so that patterns can match characters beyond ASCII, such as the
        // sign before a token cost.
        QByteArray out;
        QString err;
    };

    // Puts "mcp" before the arguments and runs the command to its end. It passes neither input nor
    // an environment, so tests that need one of these call test::runCli themselves.
    static Outcome cli(const QStringList &args)
    {
        const auto run = test::runCli(QStringList{QStringLiteral("mcp")} + args);
        return {run.exitCode, run.out, QString::fromUtf8(run.err)};
    }

    // Each word of the server's command line needs an --arg of its own, in order: these make "node
    // <script> stdio". Callers place the list after the subcommand and before the tool, prompt or
    // resource name.
    static QStringList everythingStdio()
    {
        return {QStringLiteral("--command"), QStringLiteral("node"), QStringLiteral("--arg"), test::everythingScript(),
                QStringLiteral("--arg"), QStringLiteral("stdio")};
    }

private Q_SLOTS:
    // Qt Test calls this before the other slots, and a failure here keeps them from running.
    void initTestCase()
    {
        TESSARY_REQUIRE_PEERS();
        // The signal tests start the binary by this same path, so a missing build is reported here
        // by name and not later as a wait that runs out.
        QVERIFY2(QFile::exists(QStringLiteral(TESSARY_BINARY_DIR "/src/cli/tessary-cli")), "tessary-cli is not built");
    }

    void toolsAndCallOverStdio()
    {
        // The list is expected as a bare JSON array on standard output, with nothing else mixed
        // in, or the parse below fails.
        const Outcome tools = cli(QStringList{QStringLiteral("tools")} + everythingStdio());
        QCOMPARE(tools.exitCode, 0);
        const Json list = Json::parse(tools.out.toStdString());
        QVERIFY(list.is_array() && list.size() > 5);
        QVERIFY(list[0]["name"] == "echo");
        // Each tool's cost and their sum beside the list.
        const QStringList costs = tools.err.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^\u2248")));
        // One line for each tool plus the closing sum. This count also keeps list[i] in range in
        // the loop, where the last cost line has no tool to match.
        QCOMPARE(costs.size(), qsizetype(list.size()) + 1);
        // The first group is the number, right-aligned by a run of spaces, and the second is what
        // follows the two spaces after "tokens": a tool's name, or the label of the sum.
        static const QRegularExpression line(QStringLiteral("^\u2248 +(\\d+) tokens  (.+)$"));
        qsizetype sum = 0;
        for (qsizetype i = 0; i < costs.size(); ++i) {
            const auto match = line.match(costs[i]);
            QVERIFY2(match.hasMatch(), qPrintable(costs[i]));
            // Lines before the last must follow the order of the JSON list. With three tools
            // costing 20, 30 and 40, the fourth line has to say 90.
            if (i + 1 < costs.size()) {
                QCOMPARE(match.captured(2), toQString(list[i]["name"].get<std::string>()));
                QVERIFY(match.captured(1).toInt() > 10);
                sum += match.captured(1).toInt();
            } else {
                QCOMPARE(match.captured(1).toInt(), sum);
            }
        }

        // The tool's name and its arguments, as one JSON text, come last, after the options that
        // describe the server.
        const Outcome call = cli(QStringList{QStringLiteral("call")} + everythingStdio()
                                 + QStringList{QStringLiteral("echo"), QStringLiteral("{\"message\":\"from the cli\"}")});
        QCOMPARE(call.exitCode, 0);
        QVERIFY(Json::parse(call.out.toStdString())["content"][0]["text"] == "Echo: from the cli");
    }

    // A server's question answered on the terminal, or by the scripted answers.
    void elicitationAnswered_data()
    {
        // The options choose who answers: with none the command asks and reads the input column,
        // and with --elicit it takes the scripted answer. The expected text is looked for in the
        // result.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        // The first line accepts the form and the rest answer its questions in turn. "maybe",
        // "not-an-email" and "500" are refused, so each is followed by another try, and blank
        // lines stand for questions given no value. A new question in the server's form would
        // shift these lines.
        QTest::newRow("typed") << QStringList() << QByteArray("a\nAnn\nmaybe\nyes\n\nnot-an-email\nann@host.test\n\n\n500\n7\n\n\nPiano, drums\n\n\n\n")
                               << QStringLiteral("- Name: Ann\n- Agreed to terms: true\n- Email: ann@host.test\n- Favorite Integer: 7");
        QTest::newRow("typed decline") << QStringList() << QByteArray("d\n") << QStringLiteral("declined");
        // Accepts, gives the name and then runs out of input. A form left half filled must count
        // as cancelled, which differs from the explicit refusal in the row above.
        QTest::newRow("input ends") << QStringList() << QByteArray("a\nAnn\n") << QStringLiteral("cancelled");
        QTest::newRow("scripted decline") << QStringList{QStringLiteral("--elicit"), QStringLiteral("decline")} << QByteArray()
                                          << QStringLiteral("declined");
        // Its name is required and has no default: not answered unattended.
        QTest::newRow("defaults without a required one") << QStringList{QStringLiteral("--elicit"), QStringLiteral("accept-defaults")}
                                                         << QByteArray() << QStringLiteral("declined");
    }

    void elicitationAnswered()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        // Called directly because the answers have to arrive on the command's standard input. The
        // tool is given by name alone, with no JSON arguments.
        const auto run = test::runCli(QStringList{QStringLiteral("mcp"), QStringLiteral("call")} + everythingStdio() + options
                                          + QStringList{QStringLiteral("trigger-elicitation-request")},
                                      QProcessEnvironment::systemEnvironment(), std::chrono::seconds(60), input);
        QCOMPARE(run.exitCode, 0);
        const QString text = QString::fromUtf8(run.out);
        // The output is JSON, where a line break inside a string is written as a backslash and an
        // n. The expected text is brought into that form first, or the row with several lines
        // could not match.
        QVERIFY2(text.contains(expected.toUtf8().replace("\n", "\\n")), qPrintable(text));
        // Rows without options are the ones asked on the terminal, so only they must show the
        // warning about passwords.
        if (options.isEmpty()) {
            QVERIFY(run.err.contains("Never enter passwords or keys here."));
            // Of the typed rows only the full one contains "maybe". The decline and the cut-off
            // input make no invalid entry, so there is no refusal to look for.
            if (!input.contains("maybe"))
                return;
            // Each refused value was said and asked again.
            QVERIFY(run.err.contains("Choose yes or no."));
            QVERIFY(run.err.contains("Enter an email address."));
            QVERIFY(run.err.contains("Enter 100 or less."));
        }
    }

    // What a server writes reaches the terminal without its control characters: an escape
    // sequence could rewrite what the user reads before answering.
    void questionShownSafely()
    {
        Json question = Json::object();
        // The message carries two terminal sequences: ESC [2K erases the line, and ESC ]0; up to
        // the BEL sets the window title.
        question["message"] = "Pay \u001b[2K\u001b]0;owned\u0007now";
        question["requestedSchema"]["type"] = "object";
        // A field's title is printed as well as the message, so it gets a sequence of its own: ESC
        // [1A moves the cursor up a line.
        question["requestedSchema"]["properties"]["ok"] = Json{{"type", "boolean"}, {"title", "Sure\u001b[1A?"}};
        const auto run = test::runCli({QStringLiteral("mcp"), QStringLiteral("call"), QStringLiteral("--command"), QStringLiteral("node"),
                                       QStringLiteral("--arg"), test::scriptedPeer(), QStringLiteral("--arg"), QStringLiteral("script"),
                                       QStringLiteral("ask"), QString::fromStdString(Json{{"question", question}}.dump())},
                                      QProcessEnvironment::systemEnvironment(), std::chrono::seconds(60), "a\nyes\n");
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.err.contains('\x1b') && !run.err.contains('\x07'));
        // EF BF BD is U+FFFD, the replacement character, in UTF-8. Only the control character is
        // exchanged; the rest of the sequence stays as plain text, so the user can see that
        // something was there.
        QVERIFY2(run.err.contains("Pay \xef\xbf\xbd[2K"), run.err.constData());
        QVERIFY(run.err.contains("Sure\xef\xbf\xbd[1A?"));
        // The answer went back to the server as typed.
        const Json answers = Json::parse(run.out.toStdString())["answers"];
        // Compares serialized text, so key order and the lack of spaces count. The typed "yes"
        // must have become the JSON value true, not a string.
        QVERIFY2(answers.dump().find("{\"action\":\"accept\",\"content\":{\"ok\":true}}") != std::string::npos, answers.dump().c_str());
    }

    // Resources, a template's resource, prompts and a prompt's messages; a call's progress.
    void resourcesPromptsAndProgress()
    {
        const Outcome resources = cli(QStringList{QStringLiteral("resources")} + everythingStdio());
        QCOMPARE(resources.exitCode, 0);
        const Json lists = Json::parse(resources.out.toStdString());
        QVERIFY(lists["resources"].size() > 1 && lists["resourceTemplates"].size() > 1);

        // The 3 at the end of the address fills in the resource template, and the text returned
        // has to name the same number.
        const Outcome read = cli(QStringList{QStringLiteral("read")} + everythingStdio()
                                 + QStringList{QStringLiteral("demo://resource/dynamic/text/3")});
        QCOMPARE(read.exitCode, 0);
        QVERIFY(read.out.contains("Resource 3:"));

        const Outcome prompts = cli(QStringList{QStringLiteral("prompts")} + everythingStdio());
        QCOMPARE(prompts.exitCode, 0);
        QVERIFY(prompts.out.contains("\"completable-prompt\""));
        const Outcome prompt = cli(QStringList{QStringLiteral("prompt")} + everythingStdio()
                                   + QStringList{QStringLiteral("completable-prompt"), QStringLiteral(R"({"department":"Sales","name":"Eve"})")});
        QCOMPARE(prompt.exitCode, 0);
        // A prompt is printed as plain text, the role before each message, and not as JSON.
        // Trimming drops the line break at the end.
        QCOMPARE(prompt.out.trimmed(), QByteArray("user: Please promote Eve to the head of the Sales team."));

        // A short duration split into three steps gives three progress reports without slowing the
        // test.
        const Outcome progress = cli(QStringList{QStringLiteral("call")} + everythingStdio()
                                     + QStringList{QStringLiteral("trigger-long-running-operation"), QStringLiteral(R"({"duration":0.3,"steps":3})")});
        QCOMPARE(progress.exitCode, 0);
        // Matched as one string, so the three reports must come in order with no other line
        // between them. They go to standard error, which leaves the result on standard output
        // parseable.
        QVERIFY2(progress.err.contains(QStringLiteral("progress: 1/3\nprogress: 2/3\nprogress: 3/3")), qPrintable(progress.err));
    }

    void toolsOverEventStream()
    {
        // Starts from the system environment and adds to it, since a bare one would lose PATH, by
        // which node is found.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const quint16 port = test::freePort();
        environment.insert(QStringLiteral("PORT"), QString::number(port));
        test::PeerProcess server(QStringLiteral("node"), {test::everythingScript(), QStringLiteral("sse")}, environment);
        // The server needs a moment before it listens. Without this wait the command could connect
        // too early and fail for a reason the test is not about.
        QVERIFY(test::waitForPort(port));
        const Outcome tools = cli({QStringLiteral("tools"), QStringLiteral("--url"), QStringLiteral("http://127.0.0.1:%1/sse").arg(port)});
        QCOMPARE(tools.exitCode, 0);
        QVERIFY(Json::parse(tools.out.toStdString()).size() > 5);
    }

    // An HTTP URL: Streamable HTTP when the server speaks it, the event stream when it does not;
    // the transport used is said on standard error.
    void callOverEitherHttpTransport_data()
    {
        // The mode tells the server which transport to serve, the path is where it serves it, and
        // the transport is the name the command must report. The spelling differs:
        // "streamableHttp" for the server, "streamable-http" in the report.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("transport");
        QTest::newRow("streamableHttp") << QStringLiteral("streamableHttp") << QStringLiteral("/mcp") << QStringLiteral("streamable-http");
        QTest::newRow("sse") << QStringLiteral("sse") << QStringLiteral("/sse") << QStringLiteral("sse");
    }
    void callOverEitherHttpTransport()
    {
        QFETCH(QString, mode);
        QFETCH(QString, path);
        QFETCH(QString, transport);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const quint16 port = test::freePort();
        environment.insert(QStringLiteral("PORT"), QString::number(port));
        test::PeerProcess server(QStringLiteral("node"), {test::everythingScript(), mode}, environment);
        QVERIFY(test::waitForPort(port));
        const Outcome call = cli({QStringLiteral("call"), QStringLiteral("--url"), QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path),
                                  QStringLiteral("--header"), QStringLiteral("X-Trace: cli"), QStringLiteral("echo"), QStringLiteral("{\"message\":\"hi\"}")});
        QCOMPARE(call.exitCode, 0);
        QVERIFY(Json::parse(call.out.toStdString())["content"][0]["text"] == "Echo: hi");
        QVERIFY2(call.err.contains(QLatin1String("transport: ") + transport), qPrintable(call.err));
    }

    // One chat turn whose tool is served over Streamable HTTP: the model (a loopback provider)
    // calls echo, and its next request carries the server's answer.
    void chatTurnUsesStreamableHttpTool()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const quint16 port = test::freePort();
        environment.insert(QStringLiteral("PORT"), QString::number(port));
        test::PeerProcess server(QStringLiteral("node"), {test::everythingScript(), QStringLiteral("streamableHttp")}, environment);
        QVERIFY(test::waitForPort(port));

        // Wraps a text as a streamed completion: one "data:" event whose delta holds the whole
        // text, then the [DONE] event that ends the stream. The blank line after each event is
        // what closes it.
        const auto streamed = [](const QString &text) {
            const Json chunk{{"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", toStd(text)}}}}})}};
            return test::ScriptedReply::stream("text/event-stream", "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\ndata: [DONE]\n\n");
        };
        test::TestHttpServer provider;
        QVERIFY(provider.listen());
        // Holds the bodies of streaming requests only, so its size tells which step of the turn
        // the provider is at.
        QList<Json> turns;
        provider.setHandler([&](const test::RecordedRequest &request) {
            const Json body = Json::parse(request.body.toStdString());
            if (body.value("stream", false) != true) // a title or the suggestions
                return test::ScriptedReply::json(200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Echo"}}]})");
            // Appended before the size is tested, so the first streaming request sees 1 and gets
            // the tool call; later ones get the closing "Done.". The call is written as text
            // inside the content, which the command must recognize as a call.
            turns.append(body);
            return turns.size() == 1 ? streamed(QStringLiteral("<function name=\"echo\">{\"message\": \"over the wire\"}</function>"))
                                     : streamed(QStringLiteral("Done."));
        });
        // The option --url appears twice and its place decides its meaning: before --mcp it is the
        // provider's address, after it the address of the server named "remote".
        const test::CliRun run = test::runCli(
            {QStringLiteral("chat"), QStringLiteral("--provider"), QStringLiteral("openai"), QStringLiteral("--model"), QStringLiteral("gpt-test"),
             QStringLiteral("--key"), QStringLiteral("sk-test"), QStringLiteral("--url"), provider.url().toString(), QStringLiteral("--mcp"),
             QStringLiteral("remote"), QStringLiteral("--url"), QStringLiteral("http://127.0.0.1:%1/mcp").arg(port), QStringLiteral("--allow-tools"),
             QStringLiteral("please echo")});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY2(run.err.contains("server: remote, tool: echo"), run.err.constData());
        // One request that led to the call and one that carried its answer. Checked before
        // turns[1] is read, which would be out of range after a single turn.
        QCOMPARE(turns.size(), 2);
        // The "Echo: " prefix is added by the server. The words "over the wire" alone would prove
        // nothing, since the model's own call already contains them.
        QVERIFY2(compactJson(turns[1]["messages"]).contains(QLatin1String("Echo: over the wire")), qPrintable(compactJson(turns[1]["messages"])));
    }

    // A server that asks for a ping and our roots as soon as it is initialized gets both answers:
    // whether it waits for them before it answers tools/list or answers at once (the command
    // then ends right away, and the answers must still reach it).
    void serverRequestsAtTheStartAnswered_data()
    {
        // Handed to the scripted server as its last argument, where it chooses when tools/list is
        // answered.
        QTest::addColumn<QString>("mode");
        QTest::newRow("tools/list held until answered") << "hold";
        QTest::newRow("tools/list answered at once") << "now";
    }
    void serverRequestsAtTheStartAnswered()
    {
        QFETCH(QString, mode);
        QTemporaryDir directory;
        const QString log = directory.filePath(QStringLiteral("answers"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The command is given this variable, and the server it launches inherits it and writes
        // the log. The file does not exist until then.
        environment.insert(QStringLiteral("PEER_LOG"), log);
        const test::CliRun tools = test::runCli({QStringLiteral("mcp"), QStringLiteral("tools"), QStringLiteral("--command"), QStringLiteral("node"),
                                                 QStringLiteral("--arg"), test::scriptedPeer(), QStringLiteral("--arg"), QStringLiteral("eager"),
                                                 QStringLiteral("--arg"), mode},
                                                environment);
        QVERIFY2(tools.exitCode == 0, tools.err.constData());
        // This server offers no tools, and an empty list is still a success printed as a JSON
        // array.
        QCOMPARE(tools.out.trimmed(), QByteArray("[]"));
        QFile answers(log);
        QVERIFY2(answers.open(QIODevice::ReadOnly), "the server read no answer");
        // Both answers, each once and in the order asked. The file is read as soon as the command
        // has ended, without polling, so an answer delivered later would not count.
        QCOMPARE(answers.readAll(), QByteArray("p-1\nr-1\n"));
    }

    void failingServerShowsItsStandardError()
    {
        // The server is a shell line that writes one message and exits with 4 before it speaks any
        // MCP.
        const Outcome missing = cli({QStringLiteral("tools"), QStringLiteral("--command"), QStringLiteral("sh"), QStringLiteral("--arg"),
                                     QStringLiteral("-c"), QStringLiteral("--arg"), QStringLiteral("echo 'cannot open config.toml' >&2; exit 4")});
        // A server that fails gives exit code 1; the usage errors further down give 2. Scripts can
        // tell the two apart.
        QCOMPARE(missing.exitCode, 1);
        QVERIFY(missing.out.isEmpty());
        QVERIFY2(missing.err.startsWith(QLatin1String("Exception: MCP server exited with code 4: cannot open config.toml")), qPrintable(missing.err));
        QVERIFY(missing.err.contains(QLatin1String("standard error")));

        // "[1]" is valid JSON but not an object, and a tool's arguments have to be one.
        const Outcome badArguments = cli(QStringList{QStringLiteral("call")} + everythingStdio() + QStringList{QStringLiteral("echo"), QStringLiteral("[1]")});
        QCOMPARE(badArguments.exitCode, 2);
        // Neither --command nor --url is given, so there is no server to ask.
        const Outcome noServer = cli({QStringLiteral("tools")});
        QCOMPARE(noServer.exitCode, 2);
        QVERIFY(noServer.err.contains(QLatin1String("usage: tessary-cli mcp")));
        // A header that cannot be sent is a usage error, and its value is not repeated.
        const Outcome badHeader = cli({QStringLiteral("tools"), QStringLiteral("--url"), QStringLiteral("http://127.0.0.1:1/mcp"),
                                       QStringLiteral("--header"), QStringLiteral("Bad Name: s3cret")});
        // The space makes the header name invalid. Code 2, not 1, shows that the command refused
        // its arguments and did not merely fail to connect.
        QCOMPARE(badHeader.exitCode, 2);
        QVERIFY2(badHeader.err.contains(QLatin1String("not a usable header name")) && !badHeader.err.contains(QLatin1String("s3cret")),
                 qPrintable(badHeader.err));
    }

    // However the command is ended, its server does not outlive it: one that ignores the
    // terminate signal is killed after the grace (at once on a second Ctrl+C), a process it
    // daemonised into a session of its own is found and ended too, and when the command itself
    // is killed the server gets the kill from the system.
    void noServerOutlivesTheCommand_data()
    {
        QTest::addColumn<QList<int>>("signals"); // sent to the command, 300 ms apart
        QTest::addColumn<bool>("endsByFirst"); // the command ends by the first signal (else it was killed)
        QTest::newRow("Ctrl+C") << QList<int>{SIGINT} << true;
        QTest::newRow("Ctrl+C twice") << QList<int>{SIGINT, SIGINT} << true;
        QTest::newRow("SIGTERM") << QList<int>{SIGTERM} << true;
        // SIGKILL cannot be caught, so the command has no chance to clean up. The false makes the
        // test leave out the exit code and the daemon, and check the server alone.
        QTest::newRow("SIGKILL") << QList<int>{SIGKILL} << false;
    }
    void noServerOutlivesTheCommand()
    {
        QFETCH(QList<int>, signals);
        QFETCH(bool, endsByFirst);
        QTemporaryDir directory;
        // The shell writes its own pid to this path and the daemon's to the same path with
        // ".daemon" added.
        const QString pids = directory.filePath(QStringLiteral("pids"));
        // Ignores SIGTERM and its input's end, never answers, and starts a daemon (new session,
        // its parent gone) before it writes both pids.
        const QString script = QStringLiteral("trap '' TERM; (setsid sleep 300 & echo $! > '%1.daemon'); echo $$ > '%1'; "
                                              "while :; do sleep 1; done")
                                   .arg(pids);
        // A QProcess of its own, because the command has to be signalled while it waits for a
        // server that does not answer. Inside this test the name hides the static cli helper.
        QProcess cli;
        cli.start(QStringLiteral(TESSARY_BINARY_DIR "/src/cli/tessary-cli"),
                  {QStringLiteral("mcp"), QStringLiteral("tools"), QStringLiteral("--command"), QStringLiteral("sh"), QStringLiteral("--arg"),
                   QStringLiteral("-c"), QStringLiteral("--arg"), script});
        // Waits for content and not just for the files, since the shell creates a file before it
        // writes the pid into it.
        QVERIFY(test::spinUntil([&] { return QFile(pids).size() > 0 && QFile(pids + QStringLiteral(".daemon")).size() > 0; }));
        // An unreadable file or text that is no number gives 0, which the check below rejects.
        const auto readPid = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toLongLong()) : pid_t(0);
        };
        const pid_t server = readPid(pids);
        // An ignored signal stays ignored in child processes, so the daemon disregards SIGTERM
        // just as the shell does, and it takes a SIGKILL to end it.
        const pid_t daemon = readPid(pids + QStringLiteral(".daemon"));
        // Signal 0 delivers nothing and only tells whether the process exists. The pids must be
        // above 0 also for the sake of the kills further down: kill with pid 0 would hit the
        // test's own process group.
        QVERIFY(server > 0 && daemon > 0 && ::kill(server, 0) == 0 && ::kill(daemon, 0) == 0);

        QElapsedTimer timer;
        timer.start();
        for (const int signal : signals) {
            ::kill(pid_t(cli.processId()), signal);
            // Keeps the event loop running between signals, so QProcess can notice meanwhile that
            // the command has ended.
            QTest::qWait(300);
        }
        QVERIFY(test::spinUntil([&] { return cli.state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
        // QProcess reports an end by signal as CrashExit, so a command that caught the signal and
        // then exited normally would fail here.
        QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
        // After a CrashExit on Unix, exitCode holds the signal's number, for example 2 for SIGINT.
        // The command must therefore end by the signal it was sent, not by some other one.
        if (endsByFirst)
            QCOMPARE(cli.exitCode(), signals.first());
        const auto gone = [](pid_t pid) {
            // A zombie is gone for our purpose; only its parent can reap it.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                return true;
            // The line reads "4321 (sh) Z 1 ...", with the state after the name. The name may
            // itself contain spaces or brackets, so the search takes the last ")" and skips two
            // characters: index 8 leads to the "Z" at 10. Empty text yields no state and counts as
            // still there.
            const QByteArray text = stat.readAll();
            return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
        };
        // Kept in variables and verified only after the two kills below, because a failed QVERIFY2
        // returns at once and would leave the processes running.
        const bool serverGone = test::spinUntil([&] { return gone(server); }, std::chrono::seconds(5));
        // After a SIGKILL nobody is left to look for the daemon, so it is not waited for, and the
        // kill below ends it.
        const bool daemonGone = endsByFirst ? test::spinUntil([&] { return gone(daemon); }, std::chrono::seconds(5)) : true;
        ::kill(server, SIGKILL);
        ::kill(daemon, SIGKILL);
        QVERIFY2(serverGone, "the server outlived the command");
        QVERIFY2(daemonGone, "the server's daemon outlived the command");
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
        // The scripted server gets this path through the environment, inherited by way of the
        // command, and writes its pid there.
        const QString pidFile = directory.filePath(QStringLiteral("busy"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PEER_PID_FILE"), pidFile);
        QProcess cli;
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral(TESSARY_BINARY_DIR "/src/cli/tessary-cli"),
                  {QStringLiteral("mcp"), QStringLiteral("call"), QStringLiteral("--command"), QStringLiteral("node"), QStringLiteral("--arg"),
                   test::scriptedPeer(), QStringLiteral("--arg"), QStringLiteral("script"), QStringLiteral("--arg"), QStringLiteral("busy"),
                   QStringLiteral("work"), QStringLiteral("{}")});
        // The pid file is the sign that the server is up. A signal sent earlier could reach the
        // command before there is a server to end.
        QVERIFY(test::spinUntil([&] { return QFile(pidFile).size() > 0; }));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t server = pid_t(file.readAll().toLongLong());
        // Proves that the server is alive before the signal, without which its absence afterwards
        // would mean nothing.
        QVERIFY(server > 0 && ::kill(server, 0) == 0);

        ::kill(pid_t(cli.processId()), signal);
        QVERIFY(test::spinUntil([&] { return cli.state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
        QCOMPARE(cli.exitStatus(), QProcess::CrashExit); // ended by the signal, as it was asked
        // A zombie still answers signal 0, unlike in the test above, so this passes only when the
        // server has also been reaped.
        QVERIFY2(test::spinUntil([&] { return ::kill(server, 0) != 0; }, std::chrono::seconds(5)), "the busy server outlived the command");
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included below,
// after the definition; without it the class would not link.
TESSARY_TEST_CLASS(McpCliTest)
#include "clitest.moc"
