#include "chatrig.h"
#include "chat/conversationmodelchoice.h"
#include "llm/llmcontroller.h"
#include "llm/toolprompt.h"
#include "support/jsoncompare.h"
#include "support/testmain.h"

#include <QElapsedTimer>
#include <QTcpServer>

using namespace tessary;
using namespace tessary::test;
using Kind = ChatRig::Kind;

namespace {

QString lastContentOf(const QList<ChatMessage> &messages, MessageRole role)
{
    for (auto it = messages.crbegin(); it != messages.crend(); ++it)
        if (it->role == role)
            return it->content.value_or(QString());
    return QString();
}

} // namespace

class ChatTurnTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutClientNothingHappens()
    {
        ChatRig rig;
        rig.selectNewConversation();
        rig.send("hello");
        QVERIFY(!rig.chat->state().isSending);
        QTest::qWait(30);
        QVERIFY(rig.messages().isEmpty());
        QVERIFY(rig.server.requests().isEmpty());
    }

    void streamsAReplyAndSuggests()
    {
        ChatRig rig;
        rig.useProvider();
        rig.selectNewConversation();
        rig.turnReplies.push_back(sseReply({"Hel", "lo ", "there"}));
        rig.send("a\nb");
        QVERIFY(rig.chat->state().isSending);
        QVERIFY(rig.settle());
        QCOMPARE(rig.contents(), QStringList({"user:a\n\nb", "assistant:Hello there"}));
        QCOMPARE(rig.conversations.state().suggestions, QStringList({"Tell me more", "Thanks"}));

        // The request: the tool prompt (no servers: an empty tool list) then the history.
        const QList<Json> turns = rig.bodies(Kind::Turn);
        QCOMPARE(turns.size(), 1);
        const Json &messages = turns[0]["messages"];
        QCOMPARE(int(messages.size()), 2);
        TESSARY_COMPARE_JSON(messages[0]["role"], "system");
        QCOMPARE(toQString(messages[0]["content"]), buildToolSystemPrompt({}));
        TESSARY_COMPARE_JSON(messages[1]["content"], "a\n\nb");

        // The suggestions request works on the stored answer, with the short-request options.
        const QList<Json> suggestions = rig.bodies(Kind::Suggestions);
        QCOMPARE(suggestions.size(), 1);
        TESSARY_COMPARE_JSON(suggestions[0]["messages"][1]["role"], "user");
        TESSARY_COMPARE_JSON(suggestions[0]["messages"][1]["content"], "      Hello there\n      ");
        TESSARY_COMPARE_JSON(suggestions[0]["max_tokens"], 64);
        TESSARY_COMPARE_JSON(suggestions[0]["stream"], false);
        QVERIFY(rig.bodies(Kind::Title).isEmpty());
    }

    void wholeRecordsReplaceTheReply()
    {
        ChatRig rig;
        rig.useProvider();
        rig.selectNewConversation();
        // A reply that is one whole document with two choices: the second one's content stands.
        rig.turnReplies.push_back(completionReply({"first choice", "second choice"}));
        rig.send("hi");
        QVERIFY(rig.settle());
        QCOMPARE(rig.contents(), QStringList({"user:hi", "assistant:second choice"}));
    }

    void longStreamIsStoredAtMostEveryInterval()
    {
        ChatRig rig(nullptr, 1); // real time: the save interval itself is what is measured
        rig.useProvider();
        rig.selectNewConversation();
        QStringList pieces;
        QString expected;
        for (int i = 0; i < 150; ++i) {
            pieces.append(QStringLiteral("w%1 ").arg(i));
            expected += pieces.last();
        }
        const QByteArray body = sseBody(pieces);
        const int eventSize = body.indexOf("\n\n") + 2;
        rig.turnReplies.push_back(ScriptedReply::stream("text/event-stream", body, eventSize, 6));

        int replySaves = 0;
        QString lastReply;
        QElapsedTimer streaming;
        QObject::connect(&rig.conversations, &StateControllerBase::stateChanged, &rig.conversations, [&] {
            const QString reply = lastContentOf(rig.messages(), MessageRole::assistant);
            if (rig.messages().last().role == MessageRole::assistant && reply != lastReply) {
                if (replySaves == 0)
                    streaming.start();
                ++replySaves;
                lastReply = reply;
            }
        });
        rig.send("go");
        QVERIFY(rig.settle());
        QCOMPARE(lastReply, expected);
        const qint64 elapsed = streaming.elapsed();
        qInfo("reply stored %d times for %d pieces over %lld ms (%.1f writes/s)", replySaves, int(pieces.size()),
              elapsed, elapsed > 0 ? replySaves * 1000.0 / elapsed : 0.0);
        QVERIFY2(elapsed > 600, "the stream should take close to a second");
        QVERIFY(replySaves >= 3); // shown while it streams, not only at the end
        QVERIFY(replySaves <= elapsed / 200 + 2);
    }

    void silentPassesEndTheTurn()
    {
        ChatRig rig;
        rig.useProvider();
        rig.selectNewConversation();
        rig.repeatReply = ScriptedReply::stream("text/event-stream", "data: [DONE]\n\n");
        rig.send("anyone?");
        QVERIFY(rig.settle());
        QCOMPARE(rig.bodies(Kind::Turn).size(), 3);
        QCOMPARE(rig.contents(), QStringList({"user:anyone?", "error:The model sent no reply."}));
    }

    void stopCancelsTheStream()
    {
        ChatRig rig;
        rig.useProvider();
        rig.selectNewConversation();
        ScriptedReply endless = sseReply({"first words"});
        endless.body.chop(QByteArray("data: [DONE]\n\n").size());
        endless.keepOpen = true;
        rig.turnReplies.push_back(endless);
        rig.send("talk");
        QVERIFY(spinUntil([&] { return lastContentOf(rig.messages(), MessageRole::assistant) == "first words"; }));
        const int closedBefore = rig.server.closedByClient();

        rig.stop();
        QVERIFY(!rig.chat->state().isSending);
        QVERIFY(spinUntil([&] { return rig.server.closedByClient() > closedBefore; }));
        QVERIFY(rig.settle());
        QCOMPARE(rig.contents(), QStringList({"user:talk", "assistant:first words"}));
        QCOMPARE(rig.conversations.state().suggestions, QStringList({"Tell me more", "Thanks"}));
    }

    void stopWhileIdleStillSuggests()
    {
        ChatRig rig;
        rig.useProvider();
        rig.selectNewConversation();
        ChatMessage earlier;
        earlier.id = "m1";
        earlier.conversation = "c1";
        earlier.role = MessageRole::assistant;
        earlier.content = "Earlier answer";
        rig.conversations.send(SaveMessage{rig.conversations.state().selectedConversation, earlier});
        rig.stop();
        QVERIFY(!rig.chat->state().isSending);
        QVERIFY(spinUntil([&] { return !rig.conversations.state().suggestions.isEmpty(); }));
        QVERIFY(rig.bodies(Kind::Turn).isEmpty());
    }

    void newMessageSupersedesTheTurn()
    {
        ChatRig rig;
        rig.useProvider();
        rig.selectNewConversation();
        ScriptedReply endless = sseReply({"old answer"});
        endless.body.chop(QByteArray("data: [DONE]\n\n").size());
        endless.keepOpen = true;
        rig.turnReplies.push_back(endless);
        rig.turnReplies.push_back(sseReply({"new ", "answer"}));
        rig.send("first");
        QVERIFY(spinUntil([&] { return lastContentOf(rig.messages(), MessageRole::assistant) == "old answer"; }));

        rig.send("second");
        QVERIFY(spinUntil([&] { return rig.server.closedByClient() > 0; }));
        QVERIFY(rig.settle());
        QCOMPARE(rig.contents(),
                 QStringList({"user:first", "assistant:old answer", "user:second", "assistant:new answer"}));
        // Only the surviving turn asked for suggestions.
        QCOMPARE(rig.bodies(Kind::Suggestions).size(), 1);
    }

    void aTurnStaysWithItsConversation()
    {
        ChatRig rig;
        rig.useProvider();
        rig.selectNewConversation("c1");
        const QByteArray body = sseBody({"part one, ", "part two"});
        rig.turnReplies.push_back(ScriptedReply::stream("text/event-stream", body, body.indexOf("\n\n") + 2, 150));
        rig.send("question");
        QVERIFY(spinUntil([&] { return lastContentOf(rig.messages(), MessageRole::assistant) == "part one, "; }));

        // The user opens another conversation while the answer streams.
        rig.selectNewConversation("c2");
        QVERIFY(rig.settle());
        QVERIFY(rig.messages().isEmpty());
        rig.conversations.send(SelectConversation{rig.conversations.state().conversations[0]});
        QCOMPARE(rig.contents(), QStringList({"user:question", "assistant:part one, part two"}));
    }

    // Deleting the conversation a reply streams into stops that turn: nothing of it comes back,
    // in memory, in the store, or after a restart.
    void deletingTheConversationStopsItsTurn()
    {
        ChatRig rig;
        rig.useProvider();
        rig.selectNewConversation("c1");
        const QByteArray body = sseBody({"part one, ", "part two, ", "part three"});
        rig.turnReplies.push_back(ScriptedReply::stream("text/event-stream", body, body.indexOf("\n\n") + 2, 150));
        rig.send("question");
        QVERIFY(spinUntil([&] { return lastContentOf(rig.messages(), MessageRole::assistant) == "part one, "; }));
        const int closedBefore = rig.server.closedByClient();

        rig.selectNewConversation("c2");
        rig.conversations.send(DeleteConversation{rig.conversations.state().conversations[0]});
        QVERIFY(spinUntil([&] { return rig.server.closedByClient() > closedBefore; }));
        QVERIFY(rig.settle());
        QTest::qWait(400); // past the stream's next pieces and the reply writer's interval
        const auto inC1 = [](const QList<ChatMessage> &messages) {
            return std::count_if(
                messages.begin(), messages.end(), [](const ChatMessage &m) { return m.conversation == "c1"; });
        };
        QCOMPARE(inC1(rig.conversations.state().allMessages), 0);
        for (const QString &key : rig.store.keys())
            QVERIFY2(!key.startsWith("ConversationController.message."), qPrintable(key));
        ConversationController restarted(&rig.store);
        QCOMPARE(inC1(restarted.state().allMessages), 0);
        QCOMPARE(restarted.state().conversations.size(), 1);
    }

    void titlePath_data()
    {
        QTest::addColumn<ScriptedReply>("titleReply");
        QTest::addColumn<QString>("title");
        QTest::newRow("generated") << completionReply({"Greeting\nthe model"}) << "Greeting\nthe model";
        QTest::newRow("no choices") << ScriptedReply::json(200, R"({"id":"x","choices":[]})") << "New Conversation";
        QTest::newRow("failed") << ScriptedReply::json(500, R"({"error":{"message":"overloaded"}})") << "New Conversation";
    }

    void titlePath()
    {
        QFETCH(ScriptedReply, titleReply);
        QFETCH(QString, title);
        ChatRig rig;
        rig.useProvider();
        rig.titleReply = titleReply;
        rig.turnReplies.push_back(sseReply({"Hi!"}));
        rig.send("hello\nmodel");
        QVERIFY(rig.settle());

        const ConversationState &state = rig.conversations.state();
        QCOMPARE(state.conversations.size(), 1);
        QCOMPARE(state.selectedConversation.title, title);
        QCOMPARE(state.selectedConversation.id->size(), 36);
        QCOMPARE(rig.contents(), QStringList({"user:hello\n\nmodel", "assistant:Hi!"}));

        const QList<Json> titles = rig.bodies(Kind::Title);
        QCOMPARE(titles.size(), 1);
        TESSARY_COMPARE_JSON(titles[0]["messages"][1]["role"], "user");
        TESSARY_COMPARE_JSON(titles[0]["messages"][1]["content"], "hello\nmodel");
        TESSARY_COMPARE_JSON(titles[0]["max_tokens"], 100);
        TESSARY_COMPARE_JSON(titles[0]["temperature"], 0.5);
        TESSARY_COMPARE_JSON(titles[0]["top_p"], 0.9);
        TESSARY_COMPARE_JSON(titles[0]["stop"], Json::array());
        QCOMPARE(rig.bodies(Kind::Turn).size(), 1);
        QCOMPARE(rig.bodies(Kind::Suggestions).size(), 1);
    }

    // Each conversation keeps its model: the one it started with, then the one chosen in it;
    // selecting it again selects that model while it is still configured.
    void eachConversationKeepsItsModel()
    {
        ChatRig rig;
        LlmController llms(rig.chat.get(), &rig.store);
        ConversationModelChoice choice(&rig.conversations, &llms);
        auto config = [&](const char *model) {
            return LlmConfig{.name = QString::fromLatin1(model), .model = QString::fromLatin1(model),
                             .provider = QStringLiteral("openai"), .apiKey = QStringLiteral("sk-test"),
                             .url = rig.server.url().toString()};
        };
        llms.send(AddLlm{config("model-y")});
        llms.send(AddLlm{config("model-x")});
        auto lastTurnModel = [&] { return toQString(rig.bodies(Kind::Turn).constLast()["model"]); };

        rig.send("first"); // a new conversation, with model-x
        QVERIFY(rig.settle());
        const Conversation first = rig.conversations.state().selectedConversation;
        QCOMPARE(first.model->model, QString("model-x"));
        QVERIFY(!first.model->name->isEmpty());
        QCOMPARE(lastTurnModel(), QString("model-x"));

        choice.choose(config("model-y")); // applies from the next message, and is kept
        rig.send("second");
        QVERIFY(rig.settle());
        QCOMPARE(lastTurnModel(), QString("model-y"));
        QCOMPARE(rig.conversations.state().conversations[0].model->model, QString("model-y"));

        rig.conversations.send(SelectConversation{Conversation{}});
        choice.choose(config("model-x")); // no conversation: only the selection
        rig.send("other"); // a second conversation, with model-x
        QVERIFY(rig.settle());
        QCOMPARE(rig.conversations.state().conversations.size(), 2);
        QCOMPARE(rig.conversations.state().conversations[1].model->model, QString("model-x"));

        rig.conversations.send(SelectConversation{rig.conversations.state().conversations[0]});
        QCOMPARE(llms.state().selected.model, QString("model-y"));
        rig.send("third");
        QVERIFY(rig.settle());
        QCOMPARE(lastTurnModel(), QString("model-y"));

        // A model no longer configured leaves the selection as it is.
        llms.send(RemoveLlm{config("model-x")});
        QCOMPARE(llms.state().selected.model, QString("model-y"));
        rig.conversations.send(SelectConversation{rig.conversations.state().conversations[1]});
        QCOMPARE(llms.state().selected.model, QString("model-y"));

        // The record keeps it across a restart, without the key.
        ConversationController restored(&rig.store);
        QCOMPARE(restored.state().conversations[0].model->model, QString("model-y"));
        QVERIFY(!compactJson(rig.store.entries.value("ConversationController.conversations")).contains("sk-test"));
    }

    // Editing a question removes it and everything after it, then runs a turn from the new text;
    // regenerating replaces the last turn (its calls, results and notices) and nothing else.
    // What is removed is removed from the store too.
    void editAndRegenerate_data()
    {
        QTest::addColumn<QString>("action"); // "edit <row> <text>", or "regenerate"
        QTest::addColumn<QStringList>("after"); // the conversation's messages once the turn ended
        QTest::addColumn<QString>("asked"); // the turn request's messages

        const QStringList earlier = {"user:q1", "assistant:a1"};
        QTest::newRow("edit the first question")
            << "edit 0 q1 again" << QStringList({"user:q1 again", "assistant:new"}) << "user:q1 again";
        QTest::newRow("edit the last question")
            << "edit 2 q2 again" << earlier + QStringList({"user:q2 again", "assistant:new"})
            << "user:q1|assistant:a1|user:q2 again";
        QTest::newRow("regenerate after tool calls and a notice")
            << "regenerate" << earlier + QStringList({"user:q2", "assistant:new"}) << "user:q1|assistant:a1|user:q2";
    }

    void editAndRegenerate()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, after);
        QFETCH(QString, asked);
        ChatRig rig;
        rig.useNativeProvider(QStringLiteral("openai"));
        rig.selectNewConversation();
        const Conversation conversation = rig.conversations.state().selectedConversation;
        // A stored history: a plain turn, then one that called a tool and ended in a notice.
        auto store = [&](const char *id, MessageRole role, const char *content) {
            ChatMessage message = turnMessage(QString::fromLatin1(id), conversation, role, QString::fromLatin1(content));
            if (QByteArray(id) == "call")
                message.toolCalls = std::vector<ToolCall>{
                    {.id = QStringLiteral("t1"), .type = QStringLiteral("function"),
                     .function = FunctionCall{.name = QStringLiteral("echo"), .arguments = QStringLiteral("{}")}}};
            if (role == MessageRole::tool)
                message.toolCallId = QStringLiteral("t1");
            rig.conversations.send(SaveMessage{conversation, message});
        };
        store("1", MessageRole::user, "q1");
        store("2", MessageRole::assistant, "a1");
        store("3", MessageRole::user, "q2");
        store("call", MessageRole::assistant, "");
        store("result", MessageRole::tool, "echoed");
        store("4", MessageRole::assistant, "a2");
        store("5", MessageRole::system, "a notice");
        // Another conversation's messages stored in between stay.
        rig.conversations.send(SaveMessage{Conversation{}, turnMessage(QStringLiteral("x"), Conversation{.id = QStringLiteral("other")},
                                                                     MessageRole::user, QStringLiteral("elsewhere"))});
        rig.conversations.send(SelectConversation{conversation});
        rig.conversations.send(SetSuggestions{{"old"}});

        rig.turnReplies.push_back(sseReply({"new"}));
        if (action == QLatin1String("regenerate")) {
            rig.chat->send(RegenerateReply{});
        } else {
            const QStringList words = action.split(QLatin1Char(' '));
            ChatMessage edited;
            edited.content = words.mid(2).join(QLatin1Char(' '));
            rig.chat->send(SendMessage{edited, rig.messages()[words[1].toInt()].id});
        }
        QVERIFY(rig.settle());
        QCOMPARE(rig.contents(), after);

        QStringList sent;
        const Json request = rig.bodies(Kind::Turn).constLast();
        for (const Json &message : request["messages"])
            sent.append(toQString(message["role"]) + QLatin1Char(':') + toQString(message.value("content", Json(""))));
        QCOMPARE(sent.join(QLatin1Char('|')), asked);

        // After a restart: the same messages, the other conversation's untouched.
        ConversationController restored(&rig.store);
        restored.send(SelectConversation{conversation});
        QStringList stored;
        for (const ChatMessage &m : restored.state().messages)
            stored.append(roleName(*m.role) + QLatin1Char(':') + m.content.value_or(QString()));
        QCOMPARE(stored, after);
        QCOMPARE(restored.state().allMessages.size(), after.size() + 1);
    }

    // Regenerating with no question in the conversation sends nothing and removes nothing.
    void regenerateWithoutAQuestion()
    {
        ChatRig rig;
        rig.useProvider();
        rig.selectNewConversation();
        const Conversation conversation = rig.conversations.state().selectedConversation;
        rig.conversations.send(SaveMessage{conversation, turnMessage(QStringLiteral("n"), conversation, MessageRole::system,
                                                                     QStringLiteral("a notice"))});
        rig.chat->send(RegenerateReply{});
        QVERIFY(rig.settle());
        QCOMPARE(rig.contents(), QStringList({"system:a notice"}));
        QVERIFY(rig.bodies(Kind::Turn).isEmpty());
    }

    void failuresAreStoredAndNeverSent()
    {
        ChatRig rig;
        rig.useProvider();
        rig.selectNewConversation();
        rig.turnReplies.push_back(
            ScriptedReply::json(401, R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})"));
        rig.send("hi");
        QVERIFY(rig.settle());
        QCOMPARE(rig.contents(), QStringList({"user:hi", "error:HTTP 401: Incorrect API key provided"}));
        // Suggestions are asked about what the user wrote, not about the failure's text.
        const QList<Json> suggestions = rig.bodies(Kind::Suggestions);
        QCOMPARE(suggestions.size(), 1);
        TESSARY_COMPARE_JSON(suggestions[0]["messages"][1]["content"], "      hi\n      ");

        rig.turnReplies.push_back(sseReply({"fine now"}));
        rig.send("again");
        QVERIFY(rig.settle());
        const QList<Json> turns = rig.bodies(Kind::Turn);
        QCOMPARE(turns.size(), 2);
        QStringList roles;
        for (const Json &message : turns[1]["messages"])
            roles.append(toQString(message["role"]));
        QCOMPARE(roles, QStringList({"system", "user", "user"}));
    }

    void refusedConnectionIsStored()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();

        ChatRig rig;
        rig.useProvider(QStringLiteral("http://127.0.0.1:%1").arg(port));
        rig.selectNewConversation();
        rig.send("hi");
        QVERIFY(rig.settle());
        QCOMPARE(rig.contents(), QStringList({"user:hi", "error:Network error: Connection refused"}));
    }
};

TESSARY_TEST_CLASS(ChatTurnTest)
#include "chatturntest.moc"
