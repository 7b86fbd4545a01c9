#include "chatrig.h"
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
