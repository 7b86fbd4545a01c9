// Chat turns with native tool calling against the real "everything" MCP server: calls read from
// recorded provider streams, run one by one through the tool step, their results stored and sent
// back in the provider's form, reasoning kept, and the calls that must not run refused.

#include "chatrig.h"
#include "base/freshid.h"
#include "chat/nativeturn.h"
#include "chat/toolstep.h"
#include "mcp/mcpcontroller.h"
#include "support/clirun.h"
#include "support/jsoncompare.h"
#include "support/testmain.h"

#include <QFile>

using namespace tessary;
using namespace tessary::test;
using Kind = ChatRig::Kind;

namespace {

QByteArray providerFixture(const QString &relative)
{
    QFile file(sourcePath("tests/fixtures/providers/") + relative);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(relative));
    return file.readAll();
}

// A recorded stream, sent in small pieces.
ScriptedReply recorded(const QString &relative, int pieceSize = 7)
{
    return ScriptedReply::stream("text/event-stream", providerFixture(relative), pieceSize);
}

// An OpenAI-style streamed reply that calls `name` with `arguments`, as one call.
ScriptedReply callReply(const QString &id, const QString &name, const QString &arguments)
{
    const Json call = {{"index", 0}, {"id", toStd(id)}, {"type", "function"}, {"function", {{"name", toStd(name)}, {"arguments", toStd(arguments)}}}};
    const Json chunk = {{"id", "c"}, {"object", "chat.completion.chunk"},
                        {"choices", Json::array({{{"index", 0}, {"delta", {{"tool_calls", Json::array({call})}}}}})}};
    const Json end = {{"id", "c"}, {"object", "chat.completion.chunk"},
                      {"choices", Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "tool_calls"}}})}};
    return ScriptedReply::stream("text/event-stream",
                                 "data: " + compactJson(chunk).toUtf8() + "\n\ndata: " + compactJson(end).toUtf8() + "\n\ndata: [DONE]\n\n");
}

// A whole Claude message holding `text`, for titles and suggestions.
ScriptedReply claudeMessage(const char *text)
{
    const Json body = {{"id", "msg"}, {"type", "message"}, {"role", "assistant"}, {"content", Json::array({{{"type", "text"}, {"text", text}}})},
                       {"stop_reason", "end_turn"}};
    return ScriptedReply::json(200, compactJson(body).toUtf8());
}

// role:content, with the tool-call ids of an assistant message and the call a result answers.
QStringList shapes(const QList<ChatMessage> &messages)
{
    QStringList result;
    for (const ChatMessage &m : messages) {
        QString text = roleName(m.role.value_or(MessageRole::assistant)) + QLatin1Char(':') + m.content.value_or(QString());
        if (m.toolCalls) {
            for (const ToolCall &call : *m.toolCalls)
                text += QStringLiteral(" [%1 %2]").arg(call.id.value_or(QString()), call.function->name.value_or(QString()));
        }
        if (m.toolCallId)
            text += QStringLiteral(" <- ") + *m.toolCallId;
        result.append(text);
    }
    return result;
}

// The same for the messages of an OpenAI-style request body.
QStringList bodyShapes(const Json &messages)
{
    QStringList result;
    for (const Json &m : messages) {
        QString text = toQString(m["role"].get<std::string>()) + QLatin1Char(':')
            + (m.value("content", Json()).is_string() ? toQString(m["content"].get<std::string>()) : QString());
        for (const Json &call : m.value("tool_calls", Json::array()))
            text += QStringLiteral(" [%1 %2]").arg(toQString(call["id"].get<std::string>()), toQString(call["function"]["name"].get<std::string>()));
        if (m.contains("tool_call_id"))
            text += QStringLiteral(" <- ") + toQString(m["tool_call_id"].get<std::string>());
        result.append(text);
    }
    return result;
}

QStringList toolNames(const Json &tools)
{
    QStringList names;
    for (const Json &tool : tools)
        names.append(toQString(tool.contains("function") ? tool["function"]["name"].get<std::string>() : tool["name"].get<std::string>()));
    return names;
}

} // namespace

class NativeTurnTest : public QObject
{
    Q_OBJECT

    mcp::McpController *m_mcp = nullptr;
    std::unique_ptr<ChatRig> m_rig;

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(everythingScript()))
            QFAIL("server-everything is not installed: run scripts/deps");
        m_mcp = new mcp::McpController(nullptr, {}, this);
        m_mcp->send(mcp::StartMcpServers{
            {{"everything", {{"name", "everything"}, {"command", "node"}, {"args", {toStd(everythingScript()), "stdio"}}}}}});
        QVERIFY(spinUntil([&] { return !m_mcp->state().isLoading && m_mcp->state().clients.size() == 1; }, std::chrono::seconds(60)));
    }

    void cleanupTestCase() { runTask(m_mcp->close()); }

    void init()
    {
        m_rig = std::make_unique<ChatRig>(m_mcp);
        m_rig->selectNewConversation();
    }

    void cleanup() { m_rig.reset(); }

    void parallelCallsRunInOrder()
    {
        ChatRig &rig = *m_rig;
        rig.useNativeProvider(QStringLiteral("openai"));
        rig.turnReplies.push_back(recorded(QStringLiteral("openai/tools-parallel.sse")));
        rig.turnReplies.push_back(sseReply({"Both done."}));
        rig.send("echo and add");
        QVERIFY(rig.settle());

        // One approval per call, in the reply's order, with the arguments the stream assembled.
        QCOMPARE(rig.approver.asked.size(), 2);
        QCOMPARE(rig.approver.asked[0].tool, QString("echo"));
        TESSARY_COMPARE_JSON(rig.approver.asked[0].arguments, (Json{{"message", "hi from the tools"}}));
        QCOMPARE(rig.approver.asked[1].tool, QString("get-sum"));
        TESSARY_COMPARE_JSON(rig.approver.asked[1].arguments, (Json{{"a", 2}, {"b", 40}}));

        // The calls and their results are part of the conversation.
        const QStringList stored = shapes(rig.messages());
        QCOMPARE(stored.size(), 5);
        QCOMPARE(stored[0], QString("user:echo and add"));
        QCOMPARE(stored[1], QString("assistant: [call_A1 echo] [call_B2 get-sum]"));
        QCOMPARE(stored[2], QString("tool:Echo: hi from the tools <- call_A1"));
        QVERIFY2(stored[3].startsWith("tool:") && stored[3].contains("42") && stored[3].endsWith("<- call_B2"), qPrintable(stored[3]));
        QCOMPARE(stored[4], QString("assistant:Both done."));
        // Each call keeps its own record on the reply, by id, for its card.
        const Json runs = rig.messages()[1].metadata.value_or(Json()).value(ToolStep::CallsKey, Json());
        QCOMPARE(runs.size(), size_t(2));
        TESSARY_COMPARE_JSON(runs["call_A1"]["tool"], "echo");
        TESSARY_COMPARE_JSON(runs["call_A1"]["result"], "Echo: hi from the tools");
        TESSARY_COMPARE_JSON(runs["call_B2"]["tool"], "get-sum");
        TESSARY_COMPARE_JSON(runs["call_B2"]["allowed"], "Allowed by you, this once");

        // No syntax lesson: the tools go as definitions, and the second pass sends the calls and
        // their results back.
        const QList<Json> turns = rig.bodies(Kind::Turn);
        QCOMPARE(turns.size(), 2);
        QCOMPARE(bodyShapes(turns[0]["messages"]), QStringList({"user:echo and add"}));
        QVERIFY(toolNames(turns[0]["tools"]).contains("echo"));
        QVERIFY(toolNames(turns[0]["tools"]).contains("get-sum"));
        QCOMPARE(bodyShapes(turns[1]["messages"]), (QStringList{"user:echo and add", "assistant: [call_A1 echo] [call_B2 get-sum]",
                                                                stored[2], stored[3]}));
        QCOMPARE(rig.conversations.state().suggestions, QStringList({"Tell me more", "Thanks"}));
    }

    void claudeReasoningGoesBackWithTheCall()
    {
        ChatRig &rig = *m_rig;
        rig.titleReply = claudeMessage("A title");
        rig.suggestionsReply = claudeMessage("Next");
        rig.useNativeProvider(QStringLiteral("claude"));
        rig.turnReplies.push_back(recorded(QStringLiteral("claude/tools-reasoning.sse")));
        rig.turnReplies.push_back(recorded(QStringLiteral("claude/stream.sse")));
        rig.send("echo it");
        QVERIFY(rig.settle());
        QCOMPARE(rig.approver.asked.size(), 1);

        const QList<ChatMessage> messages = rig.messages();
        QCOMPARE(messages.size(), 4);
        const ChatMessage &reply = messages[1];
        QCOMPARE(shapes({reply}).first(), QString("assistant:I will echo it. [toolu_01A09q90qw90lq917835lq9 echo]"));
        // The reasoning is kept with the reply, with how long it took, and its signed block.
        QVERIFY(reply.metadata);
        QCOMPARE(toQString((*reply.metadata)["reasoning"].get<std::string>()), QString("I should echo the text first, then answer."));
        QVERIFY((*reply.metadata)["reasoningMs"].is_number_integer());
        TESSARY_COMPARE_JSON((*reply.metadata)["thinkingBlocks"][0]["signature"], "EqQBCgIYAhIM1gbcDa9GJwZA2b3hGgxBdjrkzLoky3dl1pkiMOYds");
        QCOMPARE(messages[3].content.value_or(QString()), QString::fromUtf8(providerFixture("claude/stream.txt")));

        // The second request: the signed thinking block first, then the text and the call; the
        // result in the next user message.
        const QList<Json> turns = rig.bodies(Kind::Turn);
        QCOMPARE(turns.size(), 2);
        QVERIFY(!turns[0].contains("system"));
        QCOMPARE(toolNames(turns[0]["tools"]).contains("echo"), true);
        TESSARY_COMPARE_JSON(turns[0]["tools"][0]["input_schema"]["type"], "object");
        const Json &sent = turns[1]["messages"];
        QCOMPARE(int(sent.size()), 3);
        TESSARY_COMPARE_JSON(sent[1]["content"][0]["type"], "thinking");
        TESSARY_COMPARE_JSON(sent[1]["content"][0]["signature"], "EqQBCgIYAhIM1gbcDa9GJwZA2b3hGgxBdjrkzLoky3dl1pkiMOYds");
        TESSARY_COMPARE_JSON(sent[1]["content"][1], (Json{{"type", "text"}, {"text", "I will echo it."}}));
        TESSARY_COMPARE_JSON(sent[1]["content"][2]["input"], (Json{{"message", "hi from the tools"}}));
        TESSARY_COMPARE_JSON(sent[2]["role"], "user");
        TESSARY_COMPARE_JSON(sent[2]["content"][0],
                             (Json{{"type", "tool_result"}, {"tool_use_id", "toolu_01A09q90qw90lq917835lq9"}, {"content", "Echo: hi from the tools"}}));
    }

    void deepSeekReasoningStaysOutOfPlainMessages()
    {
        ChatRig &rig = *m_rig;
        rig.useNativeProvider(QStringLiteral("deepseek"));
        rig.turnReplies.push_back(recorded(QStringLiteral("deepseek/tools-reasoning.sse")));
        rig.turnReplies.push_back(recorded(QStringLiteral("deepseek/stream.sse")));
        rig.send("add 2 and 40");
        QVERIFY(rig.settle());
        const QList<Json> turns = rig.bodies(Kind::Turn);
        QCOMPARE(turns.size(), 2);
        // Sent back with the turn that called a tool, as the thinking mode requires; the final
        // answer's reasoning is stored but never sent.
        TESSARY_COMPARE_JSON(turns[1]["messages"][1]["reasoning_content"], "The user wants 2 plus 40; the add tool does that.");
        const ChatMessage last = rig.messages().last();
        QVERIFY(last.metadata && last.metadata->contains("reasoning"));
        rig.turnReplies.push_back(sseReply({"ok"}));
        rig.send("thanks");
        QVERIFY(rig.settle());
        const Json third = rig.bodies(Kind::Turn).last()["messages"];
        for (const Json &message : third) {
            if (!message.contains("tool_calls"))
                QVERIFY2(!message.contains("reasoning_content"), qPrintable(compactJson(message)));
        }
    }

    void promptFormKeepsReasoningToo()
    {
        // Reasoning that arrives beside the answer is kept in the prompt form as well, and the
        // request stays the prompt form's: the tool-use prompt, no definitions.
        ChatRig &rig = *m_rig;
        rig.useProvider();
        rig.turnReplies.push_back(recorded(QStringLiteral("deepseek/stream.sse")));
        rig.send("hello");
        QVERIFY(rig.settle());
        const ChatMessage reply = rig.messages().last();
        QCOMPARE(reply.content.value_or(QString()), QString::fromUtf8(providerFixture("deepseek/stream.txt")));
        QVERIFY(reply.metadata);
        TESSARY_COMPARE_JSON((*reply.metadata)["reasoning"], "The usergreets me; answer briefly."); // as the recording has it
        const Json body = rig.bodies(Kind::Turn).first();
        QVERIFY(!body.contains("tools"));
        TESSARY_COMPARE_JSON(body["messages"][0]["role"], "system");
    }

    void callsThatCannotRun_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("answer");
        QTest::newRow("unknown tool") << "nope" << "{}" << "Tool is not registered: nope";
        QTest::newRow("arguments an array") << "echo" << "[1]" << "Error in tool call: echo: the arguments are not a JSON object";
        QTest::newRow("arguments not JSON") << "echo" << "{message: hi" << "Error in tool call: echo: the arguments are not a JSON object";
    }
    void callsThatCannotRun()
    {
        QFETCH(QString, name);
        QFETCH(QString, arguments);
        QFETCH(QString, answer);
        ChatRig &rig = *m_rig;
        rig.useNativeProvider(QStringLiteral("openai"));
        rig.turnReplies.push_back(callReply(QStringLiteral("call_x"), name, arguments));
        rig.turnReplies.push_back(sseReply({"Sorry."}));
        rig.send("try");
        QVERIFY(rig.settle());
        // Refused before anyone is asked; the model is told and answers.
        QCOMPARE(rig.approver.asked.size(), 0);
        QCOMPARE(shapes(rig.messages()).mid(2), (QStringList{"tool:" + answer + " <- call_x", "assistant:Sorry."}));
        // The call's card says why it did not run.
        const Json run
            = rig.messages()[1].metadata.value_or(Json()).value(ToolStep::CallsKey, Json()).value("call_x", Json());
        TESSARY_COMPARE_JSON(run["allowed"], "Not run");
        TESSARY_COMPARE_JSON(run["result"], toStd(answer));
        QCOMPARE(bodyShapes(rig.bodies(Kind::Turn).last()["messages"]).last(), "tool:" + answer + " <- call_x");
    }

    // A switched-off tool is absent from the request's tools, and a call naming it is answered
    // as an unknown tool without reaching the server.
    void switchedOffToolIsUnknown()
    {
        ChatRig &rig = *m_rig;
        rig.useNativeProvider(QStringLiteral("openai"));
        m_mcp->send(mcp::SwitchMcpTool{"everything", "echo", false});
        rig.turnReplies.push_back(callReply(QStringLiteral("call_x"), "echo", "{\"message\": \"hi\"}"));
        rig.turnReplies.push_back(sseReply({"Sorry."}));
        rig.send("try");
        const bool settled = rig.settle();
        m_mcp->send(mcp::SwitchMcpTool{"everything", "echo", true});
        QVERIFY(settled);
        QCOMPARE(rig.approver.asked.size(), 0);
        QCOMPARE(shapes(rig.messages()).mid(2), (QStringList{"tool:Tool is not registered: echo <- call_x", "assistant:Sorry."}));
        const QString tools = compactJson(rig.bodies(Kind::Turn).first()["tools"]);
        QVERIFY(!tools.contains("\"name\":\"echo\""));
        QVERIFY(tools.contains("\"name\":\"get-sum\""));
    }

    void cutOffCallsDoNotRun_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("error");
        QTest::newRow("length limit") << "openai/tools-length.sse"
                                      << "The reply stopped at the model's length limit (length). Its call of echo was cut off and not run.";
        QTest::newRow("stream cut off") << "openai/tools-cutoff.sse" << "Network error: the reply was cut off";
    }
    void cutOffCallsDoNotRun()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, error);
        ChatRig &rig = *m_rig;
        rig.useNativeProvider(QStringLiteral("openai"));
        rig.turnReplies.push_back(recorded(fixture));
        rig.send("echo");
        QVERIFY(rig.settle());
        QCOMPARE(rig.approver.asked.size(), 0);
        QCOMPARE(rig.bodies(Kind::Turn).size(), 1);
        const QList<ChatMessage> messages = rig.messages();
        QCOMPARE(messages.last().role, MessageRole::error);
        QCOMPARE(messages.last().content, error);
        // The reply stays, without the call that never completed.
        for (const ChatMessage &message : messages)
            QVERIFY(!message.toolCalls || message.toolCalls->empty());
    }

    void restoredConversationContinuesNatively()
    {
        ChatRig &rig = *m_rig;
        rig.useNativeProvider(QStringLiteral("openai"));
        const Conversation conversation = rig.conversations.state().selectedConversation;
        const auto save = [&](MessageRole role, const char *content, std::vector<ToolCall> calls = {}, const char *answers = nullptr) {
            ChatMessage m = turnMessage(freshId(), conversation, role, QString::fromUtf8(content));
            if (!calls.empty())
                m.toolCalls = calls;
            if (answers)
                m.toolCallId = QString::fromUtf8(answers);
            rig.conversations.send(SaveMessage{conversation, m});
        };
        const auto echoCall = [](const char *id) {
            return ToolCall{QString::fromUtf8(id), QStringLiteral("function"), FunctionCall{QStringLiteral("echo"), {}, {}, QStringLiteral("{}")}};
        };
        save(MessageRole::user, "first");
        save(MessageRole::assistant, "", {echoCall("c1")});
        save(MessageRole::system, "Allowed by a rule."); // a notice between a call and its result
        save(MessageRole::tool, "Echo: one", {}, "c1");
        save(MessageRole::assistant, "Done.");
        save(MessageRole::user, "again");
        save(MessageRole::assistant, "", {echoCall("c2")}); // denied: never answered
        save(MessageRole::system, "Tool call is denied or ignored!");
        rig.turnReplies.push_back(sseReply({"Fine."}));
        rig.send("go on");
        QVERIFY(rig.settle());
        QCOMPARE(rig.approver.asked.size(), 0);
        QCOMPARE(bodyShapes(rig.bodies(Kind::Turn).first()["messages"]),
                 (QStringList{"user:first", "assistant: [c1 echo]", "tool:Echo: one <- c1", "system:Allowed by a rule.",
                              "assistant:Done.", "user:again", "assistant: [c2 echo]",
                              "tool:" + nativeturn::notRunText + " <- c2", "system:Tool call is denied or ignored!", "user:go on"}));
    }

    void commandLineTurn_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("answer");
        QTest::newRow("openai") << "openai" << "openai/tools-parallel.sse" << "" << "Both done.";
        QTest::newRow("claude") << "claude" << "claude/tools-reasoning.sse" << "claude/stream.sse"
                                << QString::fromUtf8(providerFixture("claude/stream.txt"));
    }
    void commandLineTurn()
    {
        // A whole native turn in tessary-cli: calls shown and allowed on standard error, the
        // reasoning printed there, the answer on standard output, every record in the JSON.
        QFETCH(QString, provider);
        QFETCH(QString, calls);
        QFETCH(QString, second);
        QFETCH(QString, answer);
        ChatRig &rig = *m_rig;
        rig.server.setKeepAlive(true);
        if (provider == QLatin1String("claude")) {
            rig.titleReply = claudeMessage("A title");
            rig.suggestionsReply = claudeMessage("Next");
        }
        rig.turnReplies.push_back(recorded(calls));
        rig.turnReplies.push_back(second.isEmpty() ? sseReply({answer}) : recorded(second));
        const CliRun run = runCli({"chat", "--provider", provider, "--model", "test-model", "--key", "sk-test", "--url",
                                   rig.server.url().toString(), "--tool-calling", "native", "--mcp", "everything", "--command",
                                   "node", "--arg", everythingScript(), "--arg", "stdio", "--allow-tools", "please call"});
        const QString out = QString::fromUtf8(run.out), err = QString::fromUtf8(run.err);
        const QByteArray shown = ("\n--- stdout:\n" + out + "\n--- stderr:\n" + err).toUtf8();
        QVERIFY2(run.exitCode == 0, shown.constData());
        QVERIFY2(err.contains("[tool call] server: everything, tool: echo"), shown.constData());
        QVERIFY2(err.contains("[tool] Echo: hi from the tools"), shown.constData());
        QVERIFY2(out.trimmed().endsWith(answer.trimmed()), shown.constData());
        if (provider == QLatin1String("claude"))
            QVERIFY2(err.contains("[reasoning] I should echo the text first, then answer."), shown.constData());
        const QList<Json> turns = rig.bodies(Kind::Turn);
        QCOMPARE(turns.size(), 2);
        QVERIFY(toolNames(turns[0]["tools"]).contains("echo"));

        // With --json the reasoning comes as records of its own, not on standard error.
        if (provider != QLatin1String("claude"))
            return;
        rig.turnReplies.push_back(recorded(calls));
        rig.turnReplies.push_back(recorded(second));
        const CliRun json = runCli({"chat", "--provider", provider, "--model", "test-model", "--key", "sk-test", "--url",
                                    rig.server.url().toString(), "--tool-calling", "native", "--mcp", "everything", "--command",
                                    "node", "--arg", everythingScript(), "--arg", "stdio", "--allow-tools", "--json", "please call"});
        QCOMPARE(json.exitCode, 0);
        QVERIFY(!json.err.contains("[reasoning]"));
        const Json summary = Json::parse(json.out.mid(json.out.indexOf("\n{") + 1).toStdString());
        TESSARY_COMPARE_JSON(summary["reasoning"][0]["text"], "I should echo the text first, then answer.");
        QCOMPARE(int(summary["messages"].size()), 4);
        TESSARY_COMPARE_JSON(summary["messages"][2]["role"], "tool");
    }

    void sixthCallEndsTheTurn()
    {
        // Every reply calls again, each with the id "call_0" as Ollama-style services number
        // them: five calls run, the sixth ends the turn.
        ChatRig &rig = *m_rig;
        rig.useNativeProvider(QStringLiteral("openai"));
        rig.repeatReply = callReply(QStringLiteral("call_0"), QStringLiteral("echo"), QStringLiteral(R"({"message":"again"})"));
        rig.send("echo forever");
        QVERIFY(rig.settle());
        QCOMPARE(rig.approver.asked.size(), 5);
        QCOMPARE(rig.bodies(Kind::Turn).size(), 6);
        QCOMPARE(rig.contents().last(), QString("system:Tool is not registered or max attempts(6) reached!"));
    }
};

TESSARY_TEST_CLASS(NativeTurnTest)
#include "nativeturntest.moc"
