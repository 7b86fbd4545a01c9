/*
 * Runs the tessary-cli binary as a child process and checks what it leaves behind: the exit code,
 * both output streams, the requests the model provider received and the state in the store. Tests
 * that talk to a model queue replies on a ChatRig, start the command and then read back the
 * requests the rig recorded. Tests that need a store share a temporary directory and a passphrase
 * with the child, which gets the passphrase through its environment. The test's own store handle
 * goes out of scope before a child starts, and a fresh one is opened once the last child has
 * ended.
 */
#include "chatrig.h"
#include "chat/toolaccess.h"
#include "storage/statestorage.h"
#include "support/jsoncompare.h"
#include "support/clirun.h"
#include "support/testmain.h"
#include "base/blockingwait.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using Kind = ChatRig::Kind;

namespace {

// One argument for /bin/sh, in single quotes.
QString shellQuoted(QString text)
{
    // The shell takes everything inside single quotes literally except the quote itself. Each one
    // therefore closes the string, adds an escaped quote and opens a new string: it's becomes
    // 'it'\''s'.
    return "'" + text.replace("'", "'\\''") + "'";
}

// The chat test reads the output as text and shows both streams when an assertion fails.
struct ChatRun
{
    // Stays -1 until a result is filled in, so a default-constructed run cannot pass for a
    // success.
    int exitCode = -1;
    QString out;
    QString err;
    // Returns by value. Callers take constData() of the temporary inside the QVERIFY2 call itself,
    // and the pointer must not be kept beyond that.
    QByteArray shown() const { return ("\n--- stdout:\n" + out + "\n--- stderr:\n" + err).toUtf8(); }
};

// Serves the access command as well as chat. Without an explicit environment the child gets the
// test's own; tests that name a store pass a copy with the passphrase added.
ChatRun runChat(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    const CliRun run = runCli(arguments, environment);
    // The values follow the declaration order of ChatRun. Decoding as UTF-8 lets tests compare
    // text such as "Café" directly.
    return {run.exitCode, QString::fromUtf8(run.out), QString::fromUtf8(run.err)};
}

} // namespace

// tessary-cli chat: one whole turn against the replayed provider and the real "everything"
// server over stdio.
class CliChatTest : public QObject
{
    Q_OBJECT

    QStringList baseArguments(const ChatRig &rig) const
    {
        // The order counts: the --url before --mcp is the provider's address, while options after
        // --mcp belong to that server. The list ends inside the options of "everything", so a
        // caller can append a further --mcp or general flags, with the user's message last.
        return {"chat", "--provider", "openai", "--model", "gpt-test", "--key", "sk-test", "--url", rig.server.url().toString(),
                "--mcp", "everything", "--command", "node", "--arg",
                everythingScript(), "--arg", "stdio"};
    }

private Q_SLOTS:
    void toolUsingTurnEndToEnd()
    {
        ChatRig rig;
        // The check for a single accepted connection below depends on this; the server has to
        // leave the connection open between requests.
        rig.server.setKeepAlive(true);
        rig.titleReply = completionReply({"Echo test"});
        // The tool call is written as a tag in the reply text. It makes the command run the tool
        // and ask the model again, which uses up the second queued reply.
        rig.turnReplies.push_back(sseReply({"Calling the tool. ", "<function name=\"echo\">{\"message\": \"from the cli\"}</function>"}));
        rig.turnReplies.push_back(sseReply({"The server ", "echoed it."}));
        // The child has no terminal to ask at, so --allow-tools gives the consent in advance.
        const ChatRun run = runChat(baseArguments(rig) + QStringList{"--allow-tools", "--json", "please echo"});
        QVERIFY2(run.exitCode == 0, run.shown().constData());
        // Title, two passes and suggestions over one kept-alive connection.
        QCOMPARE(rig.server.requests().size(), 4);
        QCOMPARE(rig.server.acceptedConnections(), 1);

        // The reply streamed to standard output, then the JSON summary.
        QVERIFY2(run.out.startsWith("Calling the tool. <function name=\"echo\">"), run.shown().constData());
        // The reply came in two pieces, "The server " and "echoed it.". Finding them joined shows
        // that nothing is printed between pieces, and the newline separates the reply from the
        // summary.
        QVERIFY2(run.out.contains("The server echoed it.\n"), run.shown().constData());
        // Details of the call go to standard error, apart from the reply and the summary on
        // standard output.
        QVERIFY2(run.err.contains("server: everything, tool: echo"), run.shown().constData());
        QVERIFY2(run.err.contains("\"message\": \"from the cli\""), run.shown().constData());

        // The summary is found by its opening brace at the start of a line. The brace in the
        // streamed tool call does not match, because it follows the tag on the same line.
        const Json summary = Json::parse(run.out.mid(run.out.indexOf("\n{")).toStdString());
        TESSARY_COMPARE_JSON(summary["title"], "Echo test");
        // Two model requests and a tool call still give three messages, so the final reply is at
        // index 2.
        QCOMPARE(int(summary["messages"].size()), 3);
        TESSARY_COMPARE_JSON(summary["messages"][0]["content"], "please echo");
        TESSARY_COMPARE_JSON(summary["messages"][2]["content"], "The server echoed it.");
        // The test sets no reply for the suggestions, so these two come from the rig.
        TESSARY_COMPARE_JSON(summary["suggestions"], (Json{"Tell me more", "Thanks"}));

        // The model received the tool's real answer.
        const QList<Json> turns = rig.bodies(Kind::Turn);
        QCOMPARE(turns.size(), 2);
        // The queued call holds only "from the cli". The "Echo: " in front of it is added by the
        // tool server, so finding it in the second request proves that the tool ran and its result
        // was sent on.
        QVERIFY(compactJson(turns[1]["messages"]).contains("Echo: from the cli"));
    }

    // Leaves out --allow-tools. With no terminal either, the command must refuse the call by
    // itself instead of waiting for an answer, and still exit with 0.
    void withoutTerminalOrFlagCallsAreDenied()
    {
        ChatRig rig;
        rig.turnReplies.push_back(sseReply({"<function name=\"echo\">{\"message\": \"x\"}</function>"}));
        const ChatRun run = runChat(baseArguments(rig) + QStringList{"--json", "please echo"});
        QVERIFY2(run.exitCode == 0, run.shown().constData());
        QVERIFY2(run.err.contains("denied: no terminal"), run.shown().constData());
        const Json summary = Json::parse(run.out.mid(run.out.indexOf("\n{")).toStdString());
        TESSARY_COMPARE_JSON(summary["messages"].back()["content"], "Tool call is denied or ignored!");
        // A denial ends the turn: the model is not asked again, and the denial text stays as the
        // last message.
        QCOMPARE(rig.bodies(Kind::Turn).size(), 1);
    }

    // The four answers at the terminal: y runs this call, c this conversation's calls, a every
    // call of the tool from now on (kept in the store, so the next run does not ask), n denies.
    void terminalAnswers_data()
    {
        // "ran" says whether the tool's result reaches the model, in both runs alike. "askedAgain"
        // says whether the second run shows the question too; the first one always does.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("ran");
        QTest::addColumn<bool>("askedAgain");
        QTest::newRow("y") << "y" << true << true;
        QTest::newRow("c") << "c" << true << true; // the next run is another conversation
        QTest::newRow("a") << "a" << true << false;
        QTest::newRow("n") << "n" << false << true;
    }

    void terminalAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(bool, ran);
        QFETCH(bool, askedAgain);
        if (QStandardPaths::findExecutable("script").isEmpty())
            QSKIP("util-linux 'script' is needed to give the command a terminal");
        // Both runs use this directory, so a permission stored by the first is there for the
        // second.
        QTemporaryDir directory;
        ChatRig rig;
        // Each run queues one reply, the one with the call. The request that follows a tool result
        // finds the queue empty and gets this text.
        rig.repeatReply = sseReply({"Done."});
        const QString call = "<function name=\"echo\">{\"message\": \"typed " + answer + "\"}</function>";
        for (int run = 0; run < 2; ++run) {
            rig.turnReplies.push_back(sseReply({call}));
            QStringList command;
            // script takes the command as one string and hands it to a shell, so every argument is
            // quoted to keep values with spaces, such as "please echo", in one piece.
            for (const QString &argument : baseArguments(rig) + QStringList{"--dir", directory.path(), "please echo"})
                command.append(shellQuoted(argument));
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("TESSARY_STORAGE_PASSPHRASE", "terminal-test");
            process.setProcessEnvironment(environment);
            process.setProgram("script");
            // script runs the command on a pseudo-terminal, which makes the question appear. The e
            // flag passes on the command's exit code, needed for the check below, q silences
            // script's own messages, and /dev/null discards the recording.
            process.setArguments({"-qec", QString::fromUtf8(TESSARY_BINARY_DIR) + "/src/cli/tessary-cli " + command.join(' '), "/dev/null"});
            process.start();
            QByteArray seen;
            bool asked = false;
            // Output arrives in arbitrary pieces, so the prompt is searched for in all that was
            // collected, not in the latest piece. The prompt stays in that buffer, and "asked"
            // keeps later output from triggering a second answer.
            QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
                seen += process.readAllStandardOutput();
                if (!asked && seen.contains("Allow this call? y = this call, c = in this conversation, a = always, n = deny")) {
                    asked = true;
                    process.write(answer.toUtf8() + "\n");
                }
            });
            // Waiting has to keep events running, since the handler above types the answer from
            // the event loop. start() has already left the NotRunning state, so the condition does
            // not hold too early.
            QVERIFY(spinUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
            QVERIFY2(process.exitCode() == 0, seen.constData());
            // For "a" this expects true in run 0 and false in run 1; for the other answers it
            // expects true both times.
            QCOMPARE(asked, run == 0 || askedAgain);
            // Looks at the latest turn request. After a permitted call that is the follow-up with
            // the result; after a denial it is the first request, which has "typed n" at most and
            // no "Echo: ".
            const bool echoed = compactJson(rig.bodies(Kind::Turn).last()["messages"]).contains("Echo: typed " + answer);
            QVERIFY2(echoed == ran, seen.constData());
            if (run == 1 && !askedAgain)
                QVERIFY2(seen.contains("Allowed by your rule: always allow echo on everything"), seen.constData());
        }
    }

    // tessary-cli access lists, revokes by server and tool, and revokes everything in a store.
    void accessCommandManagesTheStore()
    {
        QTemporaryDir directory;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TESSARY_STORAGE_PASSPHRASE", "access-test");
        // The passphrase must equal the one in the environment above, or the test and the child
        // could not read the same store.
        const auto openStore = [&] { return StateStorage::open(directory.path(), StorageCipher::fromPassphrase("access-test")); };
        {
            auto store = openStore();
            ToolAccessController access(store.get());
            for (const char *tool : {"get-sum", "echo"})
                access.send(GrantToolAccess{ToolGrant{"everything", tool, R"(["node","x.js"])", GrantScope::Always, {}, 0}});
            access.send(GrantToolAccess{ToolGrant{"files", "read", R"(["files"])", GrantScope::Conversation, "c1", 0}});
            access.send(SetServerRule{ServerRule{"everything", R"(["node","x.js"])", ServerRuleMode::BlockAll, false, 0}});
            // The child reads the directory next, so the grants must be written out and the store
            // closed before this block ends.
            runTask(store->flush());
            store->close();
        }
        const auto run = [&](const QStringList &arguments) {
            return runChat(QStringList{"access"} + arguments + QStringList{"--dir", directory.path()}, environment);
        };
        ChatRun listed = run({"list"});
        QVERIFY2(listed.exitCode == 0, listed.shown().constData());
        const QStringList lines = listed.out.split('\n', Qt::SkipEmptyParts);
        // One rule and three grants: the rule is listed first, and the grants follow in the order
        // they were sent.
        QCOMPARE(lines.size(), 4);
        // A rule covers the whole server, so an asterisk fills the column where a grant names its
        // tool.
        QVERIFY2(lines[0].startsWith("rule\teverything\t*\tblock all tools\tset "), listed.shown().constData());
        QVERIFY2(lines[1].startsWith("grant\teverything\tget-sum\talways\tgranted "), listed.shown().constData());
        QVERIFY2(lines[3].startsWith("grant\tfiles\tread\tconversation c1\t"), listed.shown().constData());
        QVERIFY(lines[1].endsWith(R"(["node","x.js"])"));

        ChatRun revoked = run({"revoke", "everything", "echo"});
        QVERIFY2(revoked.exitCode == 0, revoked.shown().constData());
        // Naming a tool removes only that tool's grant; the rule for the server stays, hence 0
        // rules.
        QCOMPARE(revoked.out, QString("revoked 1 grant(s) and 0 rule(s)\n"));
        revoked = run({"revoke", "everything", "echo"});
        QCOMPARE(revoked.exitCode, 1); // nothing left to revoke is said, not passed over
        revoked = run({"revoke", "everything"}); // the server's grants and its rule
        // The echo grant is already gone, which leaves get-sum as the one grant, plus the block
        // rule.
        QCOMPARE(revoked.out, QString("revoked 1 grant(s) and 1 rule(s)\n"));
        listed = run({"list"});
        // What remains is the grant on "files", untouched because the revocations named another
        // server.
        QCOMPARE(listed.out.split('\n', Qt::SkipEmptyParts).size(), 1);
        QCOMPARE(run({"revoke-all"}).out, QString("revoked 1 grant(s) and 0 rule(s)\n"));
        QCOMPARE(run({"list"}).out, QString("No tool access granted: every tool call is asked.\n"));
        // Three names are one more than server and tool. That is a usage error with code 2,
        // distinct from code 1 for finding nothing to revoke.
        QCOMPARE(run({"revoke", "a", "b", "c"}).exitCode, 2);

        auto store = openStore();
        ToolAccessController access(store.get());
        // Equality with a default state means that neither grants nor rules are left on disk.
        QVERIFY(access.state() == ToolAccessState{});
    }

    void namedStoreKeepsEveryConversation()
    {
        QTemporaryDir directory;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TESSARY_STORAGE_PASSPHRASE", "chat-test-passphrase");
        ChatRig rig;
        rig.repeatReply = sseReply({"Noted."});
        const QStringList arguments = {"chat", "--provider", "openai", "--model", "gpt-test", "--url", rig.server.url().toString(),
                                       "--dir", directory.path()};
        QCOMPARE(runChat(arguments + QStringList{"first"}, environment).exitCode, 0);
        const ChatRun second = runChat(arguments + QStringList{"second"}, environment);
        QVERIFY2(second.exitCode == 0, second.shown().constData());
        // The comparison is exact: without --json, standard output holds the reply and a newline,
        // with nothing of the title or the suggestions.
        QCOMPARE(second.out, QString("Noted.\n"));

        auto store = StateStorage::open(directory.path(), StorageCipher::fromPassphrase("chat-test-passphrase"));
        ConversationController restored(store.get());
        const ConversationState state = restored.state();
        QCOMPARE(state.conversations.size(), 2);
        // Two runs with a question and an answer each make four messages, so indexes 2 and 3
        // belong to the second run.
        QCOMPARE(state.allMessages.size(), 4);
        QCOMPARE(state.allMessages[2].content, QString("second"));
        // The second run starts a conversation of its own in the same store; it does not continue
        // the first.
        QCOMPARE(state.allMessages[3].conversation, state.conversations[1].id);
    }

    // A conversation with a tool call, its result and a formula goes out as Markdown and JSON and
    // comes back in from the JSON whole, as a new conversation; list and search read the store.
    void conversationsExportImportAndSearch()
    {
        QTemporaryDir directory;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TESSARY_STORAGE_PASSPHRASE", "export-test");
        Conversation conversation{.id = QStringLiteral("c1"), .title = QStringLiteral("Café maths")};
        {
            // The controller works on a plain pointer to the store. Being declared after it, the
            // controller is destroyed first.
            auto store = StateStorage::open(directory.path(), StorageCipher::fromPassphrase("export-test"));
            ConversationController conversations(store.get());
            conversations.send(AddConversation{conversation});
            ChatMessage call = turnMessage(QStringLiteral("m2"), conversation, MessageRole::assistant, QString());
            // The call and its result are linked by the id "t1", set here and as toolCallId on the
            // next message.
            call.toolCalls = std::vector<ToolCall>{
                {.id = QStringLiteral("t1"), .type = QStringLiteral("function"),
                 .function = FunctionCall{.name = QStringLiteral("add"), .arguments = QStringLiteral(R"({"a":1,"b":2})")}}};
            // The content itself contains three backticks, which forces the Markdown export to
            // choose a longer fence.
            ChatMessage result = turnMessage(QStringLiteral("m3"), conversation, MessageRole::tool, QStringLiteral("```3```"));
            result.toolCallId = QStringLiteral("t1");
            result.name = QStringLiteral("add");
            ChatMessage reply = turnMessage(QStringLiteral("m4"), conversation, MessageRole::assistant,
                                            QStringLiteral("So $$1+2=3$$."));
            reply.metadata = Json{{"reasoning", "adding"}};
            for (const ChatMessage &message :
                 {turnMessage(QStringLiteral("m1"), conversation, MessageRole::user, QStringLiteral("What is 1 + 2 at the cafe?")),
                  call, result, reply})
                conversations.send(SaveMessage{conversation, message});
            blockUntilDone(store->flush());
        }
        auto cli = [&](const QStringList &arguments) {
            return runChat(QStringList{"chat"} + arguments + QStringList{"--dir", directory.path()}, environment);
        };

        const ChatRun list = cli({"list"});
        QVERIFY2(list.exitCode == 0, list.shown().constData());
        QCOMPARE(list.out, QStringLiteral("c1\tCafé maths\n"));
        // Only m1 is expected. The words are not adjacent there, and its "cafe" has neither the
        // capitals nor the accent of the query; m4 contains a 2 but no cafe.
        const ChatRun search = cli({"search", "CAFÉ 2"});
        QCOMPARE(search.out, QStringLiteral("c1\tm1\tCafé maths\tWhat is 1 + 2 at the cafe?\n"));
        // A search without hits reports it with code 1.
        QCOMPARE(cli({"search", "nowhere"}).exitCode, 1);

        const ChatRun markdown = cli({"export", "c1", "--format", "md"});
        QVERIFY2(markdown.exitCode == 0, markdown.shown().constData());
        // The compact arguments {"a":1,"b":2} come out indented. The result is fenced with four
        // backticks, so the three inside it do not close the block, and the formula keeps its
        // dollar signs.
        for (const char *part : {"# Café maths\n", "## User\n\nWhat is 1 + 2 at the cafe?\n",
                                 "Tool call `add`:\n\n```json\n{\n  \"a\": 1,\n  \"b\": 2\n}\n```\n",
                                 "## Tool result (add)\n\n````\n```3```\n````\n", "So $$1+2=3$$.\n"})
            QVERIFY2(markdown.out.contains(QString::fromUtf8(part)), markdown.shown().constData());

        const ChatRun json = cli({"export", "c1", "--format", "json"});
        QVERIFY2(json.exitCode == 0, json.shown().constData());
        QFile file(directory.filePath("export.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json.out.toUtf8());
        // Closing writes out what is still buffered, so the import below reads the complete file.
        file.close();
        const ChatRun imported = cli({"import", file.fileName()});
        QVERIFY2(imported.exitCode == 0, imported.shown().constData());

        auto store = StateStorage::open(directory.path(), StorageCipher::fromPassphrase("export-test"));
        ConversationController restored(store.get());
        QCOMPARE(restored.state().conversations.size(), 2);
        const QList<ChatMessage> original = restored.state().messagesOf(conversation);
        QCOMPARE(original.size(), 4);
        const Conversation copy = restored.state().conversations[1];
        // The import assigns a new id, which keeps it from overwriting c1 in the same store.
        QVERIFY(copy.id != conversation.id);
        QCOMPARE(copy.title, conversation.title);
        const QList<ChatMessage> messages = restored.state().messagesOf(copy);
        QCOMPARE(messages.size(), original.size());
        // Ids and conversation differ by design, so they are checked or replaced first. The
        // comparison then covers the rest of the record at once, including the tool call and the
        // link to its result.
        for (qsizetype i = 0; i < messages.size(); ++i) {
            ChatMessage same = messages[i];
            QVERIFY(same.id != original[i].id);
            same.id = original[i].id;
            same.conversation = original[i].conversation;
            QCOMPARE(same, original[i]);
        }
    }

    // An import is checked whole before the store is opened: nothing of a bad file is stored.
    void badImportsStoreNothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << QByteArray("{\"tessaryConversation\": 1,") << "";
        QTest::newRow("another file") << QByteArray(R"({"ConversationController.conversations": {}})")
                                      << "not a conversation exported";
        // The first message is valid and the second has a number where a list of calls belongs.
        // The error counts from zero, so it names messages[1], and the good message before it must
        // not be stored either.
        QTest::newRow("a record that does not read")
            << QByteArray(R"({"tessaryConversation": 1, "conversation": {"_id": "x"},)"
                          R"( "messages": [{"role": "user", "content": "fine"}, {"tool_calls": 5}]})")
            << "messages[1]";
        // The 600 brackets are never closed, so the text is incomplete as well. The error must
        // still name the depth, which means the limit applies before the end of the input is
        // reached.
        QTest::newRow("too deep") << QByteArray(R"({"tessaryConversation": 1, "conversation": )") + QByteArray(600, '[')
                                  << "deeper";
        // 65 << 20 is 68,157,440 bytes, one MiB above the limit. Blanks alone are not valid JSON,
        // so getting the size error shows that the size is checked before the content.
        QTest::newRow("too large") << QByteArray(65 << 20, ' ') << "larger than 64 MiB";
    }
    void badImportsStoreNothing()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QTemporaryDir directory;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TESSARY_STORAGE_PASSPHRASE", "import-test");
        {
            // Creates an empty store up front, so the counts at the end are read from a store that
            // already existed when the import ran.
            auto store = StateStorage::open(directory.path(), StorageCipher::fromPassphrase("import-test"));
            ConversationController conversations(store.get());
            blockUntilDone(store->flush());
        }
        QFile file(directory.filePath("bad.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const ChatRun run = runChat({"chat", "import", file.fileName(), "--dir", directory.path()}, environment);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(error), run.shown().constData());
        auto store = StateStorage::open(directory.path(), StorageCipher::fromPassphrase("import-test"));
        // Each line builds a controller of its own from the reopened store, so the counts come
        // from what was saved.
        QCOMPARE(ConversationController(store.get()).state().conversations.size(), 0);
        QCOMPARE(ConversationController(store.get()).state().allMessages.size(), 0);
    }

    // An event-stream server that accepts and never answers fails on its own within its limit;
    // the turn goes ahead with the stdio server's tools.
    void stalledServerDoesNotHoldTheTurn()
    {
        QTcpServer silent; // accepts connections and never says a word
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> held;
        // The sockets are children of the server and stay open until it is destroyed, so the
        // client sees a live connection and no disconnect. The list does not own them.
        QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] { held.append(silent.nextPendingConnection()); });
        ChatRig rig;
        rig.turnReplies.push_back(sseReply({"Fine."}));
        QElapsedTimer clock;
        qint64 firstModelRequestMs = -1;
        // Records only the first request of whatever kind; -1 means that none has come yet.
        QObject::connect(&rig.server, &TestHttpServer::requestReceived, &rig.server, [&] {
            if (firstModelRequestMs < 0)
                firstModelRequestMs = clock.elapsed();
        });
        // Started before the child, so the measured time includes launching it. The bound of 15 s
        // below leaves 5 s for that on top of the server's 10 s limit.
        clock.start();
        const QString silentUrl = QStringLiteral("http://127.0.0.1:%1/sse").arg(silent.serverPort());
        // This second --url follows --mcp stalled and so belongs to that server; the provider
        // keeps the address from baseArguments.
        const ChatRun run = runChat(baseArguments(rig) + QStringList{"--mcp", "stalled", "--url", silentUrl, "hello"});
        QVERIFY2(run.exitCode == 0, run.shown().constData());
        QVERIFY2(run.err.contains(QStringLiteral("stalled: TimeoutException: The MCP server at %1 did not answer within 10 s").arg(silentUrl)),
                 run.shown().constData());
        qInfo("first model request %lld ms after the start", firstModelRequestMs);
        // The limit is 10 s; without it the turn never started at all.
        QVERIFY2(firstModelRequestMs >= 0 && firstModelRequestMs < 15'000, qPrintable(QString::number(firstModelRequestMs)));
        const QList<Json> turns = rig.bodies(Kind::Turn);
        QCOMPARE(turns.size(), 1);
        // Tools are offered in the text of the first message. The user wrote only "hello", so
        // "echo" there comes from the tool list of the server that did answer.
        QVERIFY2(compactJson(turns[0]["messages"][0]).contains("echo"), "the stdio server's tools were not offered");
    }

    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no model") << QStringList{"chat", "--provider", "openai", "hi"};
        QTest::newRow("no message") << QStringList{"chat", "--provider", "openai", "--model", "m"};
        // An --arg before any --mcp has no server to belong to and is rejected, not saved for a
        // later one.
        QTest::newRow("server option first") << QStringList{"chat", "--provider", "openai", "--model", "m", "--arg", "x", "hi"};
        // Provider names are case-sensitive: "openai" is accepted elsewhere in these tests,
        // "OpenAI" is not.
        QTest::newRow("unknown provider") << QStringList{"chat", "--provider", "OpenAI", "--model", "m", "hi"};
    }

    void badCommandLines()
    {
        QFETCH(QStringList, arguments);
        const ChatRun run = runChat(arguments);
        // Code 2 marks a wrong command line, as opposed to 1 for a command that ran and failed.
        // The explanation goes to standard error and standard output stays empty, so a program
        // reading the output gets no stray text.
        QVERIFY2(run.exitCode == 2, run.shown().constData());
        QVERIFY(!run.err.isEmpty());
        QVERIFY2(run.out.isEmpty(), run.shown().constData());
    }
};

// The class has Q_OBJECT but is defined in a .cpp file, so the moc output must be included after
// it for its meta-object code to be compiled.
TESSARY_TEST_CLASS(CliChatTest)
#include "clichattest.moc"
