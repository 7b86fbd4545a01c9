/*
 * Runs the loop in which a function tag in a model reply leads to a question to the user, a
 * request to a tool server and another model request with the outcome. The model's replies are
 * scripted, while the tools come from two real Node processes started once for the class. A test
 * queues replies, sends a user message and lets the rig settle, then looks at what the approver
 * was asked, which requests went to the model and what the conversation holds. The server
 * controller is shared by the tests, so a change made to it has to be undone.
 */
#include "chatrig.h"
#include "mcp/mcpcontroller.h"
#include "support/jsoncompare.h"
#include "support/testmain.h"

using namespace tessary;
using namespace tessary::test;
using Kind = ChatRig::Kind;

// Needed for the answer column of the approvalAnswers table.
Q_DECLARE_METATYPE(tessary::ToolApproval)

namespace {

// Puts ordinary text before the tag, so the loop has to find the call inside a reply that does not
// consist of it alone.
ScriptedReply callReply(const QString &tag)
{
    return sseReply({"Let me check. ", tag});
}

const QString echoCall = QStringLiteral("<function name=\"echo\">{\"message\": \"hi\"}</function>");
// The exact text the model receives for echoCall. It is compared as a whole, so the line breaks
// and the indentation are part of the expectation.
const QString echoResult = QStringLiteral(
    "<function_call_result name=\"echo\">\n  [{\"type\":\"text\",\"text\":\"Echo: hi\"}]\n</function_call_result>\n");

// Flattens a request's messages to "role:content" strings, so a whole history can be compared as
// one list. A message without content gives the role and the colon only.
QStringList contentsOf(const Json &messages)
{
    QStringList result;
    for (const Json &message : messages)
        result.append(toQString(message["role"]) + QLatin1Char(':') + toQString(message.value("content", std::string())));
    return result;
}

} // namespace

// The tool-call loop against real MCP servers over stdio: the reference "everything" server
// and a reference-SDK server whose tool answers with a JSON-RPC error.
class ToolLoopTest : public QObject
{
    Q_OBJECT

    mcp::McpController *m_mcp = nullptr;
    // Made anew for each test, whereas the controller above keeps both servers running.
    std::unique_ptr<ChatRig> m_rig;

private Q_SLOTS:
    void initTestCase()
    {
        const QString everything = everythingScript();
        if (!QFile::exists(everything))
            QFAIL("server-everything is not installed: run scripts/deps");
        m_mcp = new mcp::McpController(nullptr, {}, this);
        const Json servers = {
            {"everything", {{"name", "everything"}, {"command", "node"}, {"args", {toStd(everything), "stdio"}}}},
            {"failing", {{"name", "failing"}, {"command", "node"}, {"args", {toStd(sourcePath("tests/chat/fixtures/failingtoolserver.mjs"))}}}},
        };
        m_mcp->send(mcp::StartMcpServers{servers});
        // Both servers have to be connected before a tool name can be resolved; the long limit
        // leaves time for two Node processes to start.
        QVERIFY(spinUntil([&] { return !m_mcp->state().isLoading && m_mcp->state().clients.size() == 2; },
                          std::chrono::seconds(60)));
        // A call names only a tool, never a server. The tests rely on echo leading to one server
        // and explode to the other.
        QCOMPARE(m_mcp->state().serverForTool("echo"), QString("everything"));
        QCOMPARE(m_mcp->state().serverForTool("explode"), QString("failing"));
    }

    void cleanupTestCase() { runTask(m_mcp->close()); }

    void init()
    {
        m_rig = std::make_unique<ChatRig>(m_mcp);
        m_rig->useProvider();
        m_rig->selectNewConversation();
    }

    void cleanup() { m_rig.reset(); }

    void approvedCallRunsAndFeedsTheModel()
    {
        ChatRig &rig = *m_rig;
        // 17 earlier messages, one of them a failure that must never be sent.
        for (int i = 1; i <= 17; ++i) {
            ChatMessage m;
            m.id = QStringLiteral("m%1").arg(i);
            m.conversation = QStringLiteral("c1");
            // Odd numbers are user messages, even ones assistant messages, and number 9 is the
            // error. It lies inside the range the history window covers, so leaving it out shifts
            // the start of the window by one.
            m.role = i == 9 ? MessageRole::error : (i % 2 ? MessageRole::user : MessageRole::assistant);
            m.content = QStringLiteral("message %1").arg(i);
            // Metadata is set on every message so that the check on the request below has
            // something to find missing.
            m.metadata = Json{{"shown", true}};
            rig.conversations.send(SaveMessage{rig.conversations.state().selectedConversation, m});
        }
        rig.turnReplies.push_back(callReply(echoCall));
        rig.turnReplies.push_back(sseReply({"The tool said hi."}));
        rig.send("please echo");
        QVERIFY(rig.settle());

        QCOMPARE(rig.approver.asked.size(), 1);
        QCOMPARE(rig.approver.asked[0].server, QString("everything"));
        QCOMPARE(rig.approver.asked[0].tool, QString("echo"));
        TESSARY_COMPARE_JSON(rig.approver.asked[0].arguments, (Json{{"message", "hi"}}));

        const QList<Json> turns = rig.bodies(Kind::Turn);
        QCOMPARE(turns.size(), 2);
        // The history: the last 12 sendable messages up to the user's, without metadata.
        const QStringList first = contentsOf(turns[0]["messages"]);
        // One prompt and twelve history messages. Messages 6 to 17 without the error are eleven,
        // and the new user message is the twelfth; had the error been counted, the window would
        // start at message 7.
        QCOMPARE(first.size(), 13);
        QCOMPARE(first.mid(1), QStringList({"assistant:message 6", "user:message 7", "assistant:message 8",
                                            "assistant:message 10", "user:message 11", "assistant:message 12",
                                            "user:message 13", "assistant:message 14", "user:message 15",
                                            "assistant:message 16", "user:message 17", "user:please echo"}));
        for (const Json &message : turns[0]["messages"])
            QVERIFY(!message.contains("metadata"));

        // The second pass repeats the first, adds the result, then the prompt and history again.
        const Json &second = turns[1]["messages"];
        // That makes 27 messages: 0 to 12 are the first request again, 13 is the tool result, and
        // 14 to 26 repeat the prompt and history.
        QCOMPARE(int(second.size()), 13 + 1 + 13);
        for (int i = 0; i < 13; ++i)
            TESSARY_COMPARE_JSON(second[i], turns[0]["messages"][i]);
        TESSARY_COMPARE_JSON(second[13]["role"], "system");
        QCOMPARE(toQString(second[13]["content"]), echoResult);
        for (int i = 0; i < 13; ++i)
            TESSARY_COMPARE_JSON(second[14 + i], turns[0]["messages"][i]);

        // The conversation shows the call and the answer, never the tool result.
        const QStringList stored = rig.contents();
        QCOMPARE(stored.mid(stored.size() - 3),
                 QStringList({"user:please echo", "assistant:Let me check. " + echoCall, "assistant:The tool said hi."}));
        QCOMPARE(rig.conversations.state().suggestions, QStringList({"Tell me more", "Thanks"}));
    }

    // The asked column counts questions to the user and modelCalls counts requests to the model,
    // so a row shows whether the loop ended, asked again or went back to the model.
    void approvalAnswers_data()
    {
        QTest::addColumn<ToolApproval>("answer");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("modelCalls");
        QTest::addColumn<QString>("notice");
        QTest::newRow("denied") << ToolApproval::Deny << false << 1 << 1 << "system:Tool call is denied or ignored!";
        QTest::newRow("no answer") << ToolApproval::NoAnswer << false << 1 << 1 << "system:Tool call is denied or ignored!";
        // A question that can't be shown is not taken as a denial: it is put again, five times in
        // all, without a new model request, and then the turn is given up.
        QTest::newRow("cannot be shown") << ToolApproval::CannotShow << false << 5 << 1
                                         << "system:Tool is not registered or max attempts(6) reached!";
        // A request that fails is reported to the model, which then answers.
        QTest::newRow("request failed") << ToolApproval::Allow << true << 1 << 2 << "assistant:(no more scripted replies)";
    }

    void approvalAnswers()
    {
        QFETCH(ToolApproval, answer);
        QFETCH(bool, fail);
        QFETCH(int, asked);
        QFETCH(int, modelCalls);
        QFETCH(QString, notice);
        ChatRig &rig = *m_rig;
        rig.approver.answer = answer;
        rig.approver.fail = fail;
        // Only one reply is queued. If the loop goes back to the model, the rig answers with its
        // fallback text, which is the last message expected in the failing row.
        rig.turnReplies.push_back(callReply(echoCall));
        rig.send("echo hi");
        QVERIFY(rig.settle());
        QCOMPARE(rig.approver.asked.size(), asked);
        const QList<Json> turns = rig.bodies(Kind::Turn);
        QCOMPARE(turns.size(), modelCalls);
        QCOMPARE(rig.contents().last(), notice);
        // The new conversation holds a single user message, so the prompt is at index 0, the
        // message at 1 and the error report at 2.
        if (fail)
            QCOMPARE(contentsOf(turns[1]["messages"])[2], QString("system:Error in tool call: echo"));
    }

    void unusableCalls_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("modelCalls");
        QTest::addColumn<QString>("last");
        QTest::newRow("unknown tool") << "<function name=\"nope\">{}</function>" << 1 << "system:Tool is not registered!";
        // Text that is not JSON does not count as a call at all: the reply stays in the
        // conversation as plain text and the turn ends there.
        QTest::newRow("arguments not JSON") << "<function name=\"echo\">{message: hi}</function>" << 1
                                            << "assistant:Let me check. <function name=\"echo\">{message: hi}</function>";
        // Here the JSON is valid but of the wrong shape. That is treated as a call that failed, so
        // the model is told and gets another pass.
        QTest::newRow("arguments not an object") << "<function name=\"echo\">[1]</function>" << 2
                                                 << "assistant:(no more scripted replies)";
        QTest::newRow("JSON-RPC error") << "<function name=\"explode\">{}</function>" << 2
                                        << "assistant:(no more scripted replies)";
    }

    void unusableCalls()
    {
        QFETCH(QString, call);
        QFETCH(int, modelCalls);
        QFETCH(QString, last);
        ChatRig &rig = *m_rig;
        rig.turnReplies.push_back(callReply(call));
        rig.send("try it");
        QVERIFY(rig.settle());
        const QList<Json> turns = rig.bodies(Kind::Turn);
        QCOMPARE(turns.size(), modelCalls);
        QCOMPARE(rig.contents().last(), last);
        if (modelCalls == 2) {
            // The tool name is read from the tag itself, so the expected error fits each row that
            // reaches a second model request.
            const QString tool = findFunctionTag(call)->name;
            QCOMPARE(contentsOf(turns[1]["messages"])[2], "system:Error in tool call: " + tool);
        }
    }

    // A tool the user switched off is not described to the model, and a call naming it is
    // refused as an unknown tool before anyone is asked or anything reaches the server.
    void switchedOffToolIsNeverOffered()
    {
        ChatRig &rig = *m_rig;
        m_mcp->send(mcp::SwitchMcpTool{"everything", "echo", false});
        rig.turnReplies.push_back(callReply(echoCall));
        rig.send("echo hi");
        // The result is kept and checked only after the tool is switched on again. A failing
        // QVERIFY would leave the function at once, and echo would stay off for the tests that
        // follow.
        const bool settled = rig.settle();
        m_mcp->send(mcp::SwitchMcpTool{"everything", "echo", true});
        QVERIFY(settled);
        const QList<Json> turns = rig.bodies(Kind::Turn);
        QCOMPARE(turns.size(), 1);
        QCOMPARE(rig.approver.asked.size(), 0);
        QCOMPARE(rig.contents().last(), QString("system:Tool is not registered!"));
        const QString prompt = contentsOf(turns[0]["messages"]).first();
        // Looks for the quoted name entry, so the word echo elsewhere in the prompt does not
        // matter. Finding get-sum as well shows that the tool list is there and only the one tool
        // was left out.
        QVERIFY(!prompt.contains("\"name\": \"echo\""));
        QVERIFY(prompt.contains("\"name\": \"get-sum\""));
    }

    void sixthCallEndsTheTurn()
    {
        ChatRig &rig = *m_rig;
        // The same reply is given to every request, so the model never stops calling and only the
        // loop's own limit can end the turn.
        rig.repeatReply = callReply(echoCall);
        rig.send("echo forever");
        QVERIFY(rig.settle());
        // Five calls are asked about and run. The sixth reply calls again but is refused before
        // any question, hence six requests and five questions.
        QCOMPARE(rig.approver.asked.size(), 5);
        QCOMPARE(rig.bodies(Kind::Turn).size(), 6);
        QCOMPARE(rig.contents().last(), QString("system:Tool is not registered or max attempts(6) reached!"));
        // Five results were handed on, one per pass.
        QCOMPARE(contentsOf(rig.bodies(Kind::Turn).last()["messages"]).filter(echoResult.left(30)).size(), 5);
    }

    void stopDuringToolCallStopsWaiting()
    {
        ChatRig &rig = *m_rig;
        rig.turnReplies.push_back(
            callReply("<function name=\"trigger-long-running-operation\">{\"duration\": 30, \"steps\": 3}</function>"));
        rig.send("run it");
        const mcp::McpClientPtr everything = *m_mcp->state().clients.find("everything");
        // Stopping before the request is out would test something else, so wait until the server
        // really has the call pending.
        QVERIFY(spinUntil([&] { return everything->pendingRequestCount() == 1; }));
        rig.stop();
        // The turn stops waiting for the 30-second operation at once.
        QCOMPARE(everything->pendingRequestCount(), 0);
        QVERIFY(rig.settle());
        // The abandoned call is not reported to the model, and the conversation keeps just the
        // user's message and the reply with the call, with no notice added.
        QCOMPARE(rig.bodies(Kind::Turn).size(), 1);
        QCOMPARE(rig.contents().size(), 2);
    }

    void stopDuringApprovalSendsNothing()
    {
        ChatRig &rig = *m_rig;
        // The approver leaves its question unanswered, so the turn is held at that point until it
        // is stopped.
        rig.approver.hang = true;
        rig.turnReplies.push_back(callReply(echoCall));
        rig.send("echo hi");
        QVERIFY(spinUntil([&] { return rig.approver.asked.size() == 1; }));
        rig.stop();
        // Checked before settle runs the event loop: sending has to be over as soon as stop
        // returns.
        QVERIFY(!rig.chat->state().isSending);
        QVERIFY(rig.settle());
        // The open question is closed by the cancellation and not left waiting for an answer
        // nobody needs.
        QCOMPARE(rig.approver.closedByCancel, 1);
        QCOMPARE(rig.bodies(Kind::Turn).size(), 1);
        QCOMPARE(rig.contents(), QStringList({"user:echo hi", "assistant:Let me check. " + echoCall}));
        // Suggestions are still requested once after the stop, while the turn itself makes no
        // second model request.
        QCOMPARE(rig.bodies(Kind::Suggestions).size(), 1);
    }
};

TESSARY_TEST_CLASS(ToolLoopTest)
#include "toollooptest.moc"
