#include "chat/conversationcontroller.h"
#include "chat/conversationentries.h"
#include "storage/statestorage.h"
#include "support/coroutinetest.h"
#include "support/jsoncompare.h"
#include "support/memorystatestore.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

using namespace tessary;
using tessary::test::runTask;

namespace {

Conversation conversation(const QString &id, const QString &title = QString())
{
    Conversation c;
    c.id = id;
    c.title = title.isEmpty() ? id : title;
    return c;
}

ChatMessage message(const QString &id, const QString &conversationId, const QString &content,
                    MessageRole role = MessageRole::user)
{
    ChatMessage m;
    m.id = id;
    m.conversation = conversationId;
    m.role = role;
    m.content = content;
    return m;
}

QStringList contents(const QList<ChatMessage> &messages)
{
    QStringList result;
    for (const ChatMessage &m : messages)
        result.append(m.content.value_or(QString()));
    return result;
}

// Stores two conversations, "a" with the user's "hello" and "b" with the assistant's "there",
// through a controller as a running app would.
void storeTwoConversations(StateStore &store)
{
    ConversationController controller(&store);
    controller.send(AddConversation{conversation("a")});
    controller.send(SaveMessage{conversation("a"), message("1", "a", "hello")});
    controller.send(AddConversation{conversation("b")});
    controller.send(SaveMessage{conversation("b"), message("2", "b", "there", MessageRole::assistant)});
    controller.send(SetSuggestions{{"s"}});
}

// Writes down every change announcement, in order, as "kind row".
struct ChangeLog
{
    QStringList entries;

    explicit ChangeLog(ConversationController &controller)
    {
        auto record = [this](const char *kind) {
            return [this, kind](int row) { entries.append(QStringLiteral("%1 %2").arg(QLatin1String(kind)).arg(row)); };
        };
        QObject::connect(&controller, &ConversationController::messageInserted, record("message+"));
        QObject::connect(&controller, &ConversationController::messageChanged, record("message~"));
        QObject::connect(&controller, &ConversationController::messageRemoved, record("message-"));
        QObject::connect(&controller, &ConversationController::conversationInserted, record("conversation+"));
        QObject::connect(&controller, &ConversationController::conversationRemoved, record("conversation-"));
        QObject::connect(&controller, &ConversationController::conversationChanged, record("conversation~"));
        QObject::connect(&controller, &ConversationController::conversationMoved,
                         [this](int from, int to) { entries.append(QStringLiteral("moved %1 %2").arg(from).arg(to)); });
        QObject::connect(&controller, &ConversationController::selectionChanged, [this] { entries.append("selection"); });
        QObject::connect(&controller, &ConversationController::suggestionsChanged, [this] { entries.append("suggestions"); });
    }
    QStringList take() { return std::exchange(entries, {}); }
};

} // namespace

class ConversationControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addSelectsAndDoesNotDuplicate()
    {
        ConversationController controller(nullptr);
        controller.send(AddConversation{conversation("a")});
        controller.send(AddConversation{conversation("b")});
        QCOMPARE(controller.state().conversations.size(), 2);
        QCOMPARE(controller.state().selectedConversation.id, QString("b"));

        // A known id only selects (the event's record is taken as the selection).
        controller.send(AddConversation{conversation("a", "renamed")});
        QCOMPARE(controller.state().conversations.size(), 2);
        QCOMPARE(controller.state().conversations[0].title, QString("a"));
        QCOMPARE(controller.state().selectedConversation.title, QString("renamed"));
    }

    void selectFiltersMessagesAndKeepsSuggestions()
    {
        ConversationController controller(nullptr);
        controller.send(AddConversation{conversation("a")});
        controller.send(SaveMessage{conversation("a"), message("1", "a", "in a")});
        controller.send(SaveMessage{conversation("a"), message("2", "b", "in b")});
        controller.send(SaveMessage{conversation("a"), message("3", "a", "in a again")});
        // A message of another conversation is kept but not shown.
        QCOMPARE(controller.state().allMessages.size(), 3);
        QCOMPARE(contents(controller.state().messages), QStringList({"in a", "in a again"}));
        controller.send(SetSuggestions{{"one", "two"}});

        QSignalSpy changed(&controller, &StateControllerBase::stateChanged);
        controller.send(SelectConversation{conversation("a")});
        QCOMPARE(changed.count(), 0); // already selected: nothing emitted

        controller.send(SelectConversation{conversation("b")});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(contents(controller.state().messages), QStringList({"in b"}));

        controller.send(SelectConversation{Conversation{}});
        QVERIFY(controller.state().messages.isEmpty());
        QVERIFY(controller.state().selectedConversation.isNone());
        QCOMPARE(controller.state().suggestions, QStringList({"one", "two"}));
    }

    void saveReplacesInPlace()
    {
        ConversationController controller(nullptr);
        controller.send(AddConversation{conversation("a")});
        controller.send(SaveMessage{conversation("a"), message("1", "a", "first")});
        controller.send(SaveMessage{conversation("a"), message("2", "a", "second")});
        controller.send(SaveMessage{conversation("a"), message("1", "a", "first, grown")});
        QCOMPARE(contents(controller.state().allMessages), QStringList({"first, grown", "second"}));
        QCOMPARE(contents(controller.state().messages), QStringList({"first, grown", "second"}));
    }

    void deleteRemovesMessagesAndSelection()
    {
        ConversationController controller(nullptr);
        controller.send(AddConversation{conversation("a")});
        controller.send(SaveMessage{conversation("a"), message("1", "a", "in a")});
        controller.send(AddConversation{conversation("b")});
        controller.send(SaveMessage{conversation("b"), message("2", "b", "in b")});

        // Not in the list: nothing changes.
        QSignalSpy changed(&controller, &StateControllerBase::stateChanged);
        controller.send(DeleteConversation{conversation("zzz")});
        QCOMPARE(changed.count(), 0);

        // Not selected: its messages go, the selection stays.
        controller.send(DeleteConversation{conversation("a")});
        QCOMPARE(controller.state().conversations.size(), 1);
        QCOMPARE(contents(controller.state().allMessages), QStringList({"in b"}));
        QCOMPARE(controller.state().selectedConversation.id, QString("b"));
        QCOMPARE(contents(controller.state().messages), QStringList({"in b"}));

        // Selected: deselected and nothing shown.
        controller.send(DeleteConversation{conversation("b")});
        QVERIFY(controller.state().conversations.isEmpty());
        QVERIFY(controller.state().allMessages.isEmpty());
        QVERIFY(controller.state().selectedConversation.isNone());
        QVERIFY(controller.state().messages.isEmpty());
    }

    // Pinned conversations stay last in the stored list (first in the drawer), in the order
    // pinned; a rename or a pin is one announcement and survives a restart.
    void renameAndPinKeepPinnedLast()
    {
        test::MemoryStateStore store;
        auto ids = [](const ConversationState &state) {
            QStringList result;
            for (const Conversation &c : state.conversations)
                result.append(c.id.value_or(QString()) + (c.pinned ? QStringLiteral("*") : QString()));
            return result;
        };
        auto changed = [](Conversation c, auto change) {
            change(c);
            return c;
        };
        ConversationController controller(&store);
        ChangeLog log(controller);
        for (const char *id : {"a", "b", "c"})
            controller.send(AddConversation{conversation(id)});
        log.take();
        controller.send(UpdateConversation{changed(conversation("a"), [](Conversation &c) { c.pinned = true; })});
        QCOMPARE(ids(controller.state()), QStringList({"b", "c", "a*"}));
        QCOMPARE(log.take(), QStringList({"moved 0 2"}));

        // A new conversation goes below the pinned ones.
        controller.send(AddConversation{conversation("d")});
        QCOMPARE(ids(controller.state()), QStringList({"b", "c", "d", "a*"}));
        QCOMPARE(log.take(), QStringList({"conversation+ 2", "selection"}));

        // The selected conversation's record follows a rename.
        controller.send(UpdateConversation{conversation("d", "Holiday plans")});
        QCOMPARE(controller.state().conversations[2].title, QString("Holiday plans"));
        QCOMPARE(controller.state().selectedConversation.title, QString("Holiday plans"));
        QCOMPARE(log.take(), QStringList({"conversation~ 2"}));

        controller.send(UpdateConversation{changed(conversation("b"), [](Conversation &c) { c.pinned = true; })});
        QCOMPARE(ids(controller.state()), QStringList({"c", "d", "a*", "b*"}));
        // Unpinned: the newest of the unpinned ones.
        controller.send(UpdateConversation{conversation("a")});
        QCOMPARE(ids(controller.state()), QStringList({"c", "d", "a", "b*"}));
        QCOMPARE(log.take(), QStringList({"moved 0 3", "conversation~ 2"}));

        // Unknown or unchanged: nothing.
        controller.send(UpdateConversation{conversation("zzz")});
        controller.send(UpdateConversation{conversation("c")});
        QCOMPARE(log.take(), QStringList());

        ConversationController restored(&store);
        QCOMPARE(ids(restored.state()), QStringList({"c", "d", "a", "b*"}));
        QCOMPARE(restored.state().conversations[1].title, QString("Holiday plans"));
    }

    // A list written in another order (an import, an older build) is read with the pinned last.
    void pinnedAreReadLast()
    {
        test::MemoryStateStore store;
        Conversation pinned = conversation("p");
        pinned.pinned = true;
        store.entries.insert("ConversationController.conversations",
                             conversationentries::listJson({pinned, conversation("x"), conversation("y")}));
        ConversationController controller(&store);
        QCOMPARE(controller.state().conversations.size(), 3);
        QCOMPARE(controller.state().conversations[0].id, QString("x"));
        QCOMPARE(controller.state().conversations[2].id, QString("p"));
        QVERIFY(controller.state().conversations[2].pinned);
    }

    void restartRestoresEveryConversationNoneSelected()
    {
        test::MemoryStateStore store;
        storeTwoConversations(store);
        // The list in one entry, each message in its own, numbered in the order first stored.
        QCOMPARE(store.keys(),
            QStringList({"ConversationController.conversations", "ConversationController.message.0",
                "ConversationController.message.1"}));
        QCOMPARE(
            int(store.entries.value("ConversationController.conversations")["ConversationStateConversations"].size()),
            2);
        TESSARY_COMPARE_JSON(store.entries.value("ConversationController.message.1"),
            message("2", "b", "there", MessageRole::assistant).toJson());

        ConversationController restored(&store);
        QCOMPARE(restored.state().conversations.size(), 2);
        QCOMPARE(restored.state().conversations[1].title, QString("b"));
        QCOMPARE(contents(restored.state().allMessages), QStringList({"hello", "there"}));
        QVERIFY(restored.state().selectedConversation.isNone());
        QVERIFY(restored.state().messages.isEmpty());
        QVERIFY(restored.state().suggestions.isEmpty());
    }

    // The window's start: the list at once, the messages once it shows, or sooner by an event;
    // either way without an announcement, as nothing shown changes.
    void messagesReadLaterOrByTheFirstEvent()
    {
        test::MemoryStateStore store;
        storeTwoConversations(store);
        const auto later = conversationentries::MessageReading::Later;

        ConversationController shown(&store, nullptr, later);
        ChangeLog log(shown);
        QSignalSpy changed(&shown, &ConversationController::stateChanged);
        QCOMPARE(shown.state().conversations.size(), 2);
        QVERIFY(shown.state().allMessages.isEmpty());
        shown.readMessages();
        QCOMPARE(contents(shown.state().allMessages), QStringList({"hello", "there"}));
        shown.readMessages();
        QCOMPARE(shown.state().allMessages.size(), 2);
        QVERIFY(log.take().isEmpty());
        QCOMPARE(changed.count(), 0);
        // The messages keep their entries: saving one again writes its own.
        store.writtenKeys.clear();
        shown.send(SaveMessage{conversation("a"), message("1", "a", "hello again")});
        QCOMPARE(store.writtenKeys, QStringList{"ConversationController.message.0"});

        ConversationController selectedFirst(&store, nullptr, later);
        selectedFirst.send(SelectConversation{conversation("b")});
        QCOMPARE(contents(selectedFirst.state().messages), QStringList({"there"}));
        QCOMPARE(selectedFirst.state().allMessages.size(), 2);

        ConversationController savedFirst(&store, nullptr, later);
        savedFirst.send(SaveMessage{conversation("b"), message("3", "b", "new")});
        QCOMPARE(contents(savedFirst.state().allMessages), QStringList({"hello again", "there", "new"}));
        QVERIFY(store.entries.contains("ConversationController.message.2"));
    }

    // A message that cannot be read when the messages are read later: as at creation, the error
    // is reported, the shown list empties, and the entries are kept aside at the first change.
    void unreadableMessageReadLaterEmptiesTheList()
    {
        test::MemoryStateStore store;
        store.entries.insert(conversationentries::listKey,
            *parseJson(R"({"ConversationStateConversations":[{"_id":"a","title":"A"},{"_id":"b","title":"B"}]})"));
        store.entries.insert("ConversationController.message.0", message("1", "a", "fine").toJson());
        store.entries.insert("ConversationController.message.1", *parseJson(R"({"id":"2","metadata":"x"})"));
        ConversationController controller(&store, nullptr, conversationentries::MessageReading::Later);
        int errors = 0;
        controller.setErrorHook([&](std::exception_ptr) { ++errors; });
        ChangeLog log(controller);
        QSignalSpy changed(&controller, &ConversationController::stateChanged);
        QCOMPARE(controller.state().conversations.size(), 2);

        controller.readMessages();
        QCOMPARE(errors, 1);
        QVERIFY(controller.state().conversations.isEmpty());
        QVERIFY(controller.state().allMessages.isEmpty());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(log.take(), QStringList({"conversation- 1", "conversation- 0"}));
        QVERIFY(store.writtenKeys.isEmpty());

        controller.send(AddConversation{conversation("new")});
        QVERIFY(store.writtenKeys.value(0).startsWith("ConversationController.unreadable."));
        const Json aside = store.entries.value(store.writtenKeys[0]);
        QCOMPARE(int(aside["ConversationStateConversations"].size()), 2);
        QCOMPARE(int(aside["ConversationStateAll"].size()), 2);
        QVERIFY(store.removedKeys.contains("ConversationController.message.1"));
    }

    // Each event announces exactly what it changed, once the new state is current, so that a
    // list can follow row by row; events that change nothing announce nothing.
    void announcesEachChange()
    {
        ConversationController controller(nullptr);
        ChangeLog log(controller);
        QList<int> rowsSeen;
        connect(&controller, &ConversationController::messageChanged, this,
                [&](int row) { rowsSeen.append(int(controller.state().messages.size()) - row); });

        controller.send(AddConversation{conversation("a")});
        QCOMPARE(log.take(), QStringList({"conversation+ 0", "selection"}));
        controller.send(SaveMessage{conversation("a"), message("1", "a", "hi")});
        controller.send(SaveMessage{conversation("a"), message("2", "a", "he", MessageRole::assistant)});
        controller.send(SaveMessage{conversation("a"), message("2", "a", "hello", MessageRole::assistant)});
        controller.send(SaveMessage{conversation("a"), message("2", "a", "hello", MessageRole::assistant)}); // same
        QCOMPARE(log.take(), QStringList({"message+ 0", "message+ 1", "message~ 1"}));
        QCOMPARE(rowsSeen, QList<int>({1})); // the state already holds the grown message
        QCOMPARE(controller.state().messages[1].content, QString("hello"));

        // A message of another conversation is stored but changes no row; moving a shown
        // message into it removes its row.
        controller.send(SaveMessage{conversation("a"), message("3", "b", "elsewhere")});
        controller.send(SaveMessage{conversation("a"), message("1", "b", "moved")});
        QCOMPARE(log.take(), QStringList({"message- 0"}));

        controller.send(AddConversation{conversation("b")});
        QCOMPARE(log.take(), QStringList({"conversation+ 1", "selection"}));
        // Adding a known conversation only selects it, with its messages.
        controller.send(AddConversation{conversation("a")});
        QCOMPARE(log.take(), QStringList({"selection"}));
        QCOMPARE(contents(controller.state().messages), QStringList({"hello"}));
        controller.send(AddConversation{conversation("a")});
        controller.send(SelectConversation{conversation("a")});
        QVERIFY(log.take().isEmpty());

        controller.send(SetSuggestions{{"x"}});
        controller.send(SetSuggestions{{"x"}});
        QCOMPARE(log.take(), QStringList({"suggestions"}));

        // Deleting another conversation keeps the selection; deleting the selected one clears it.
        controller.send(DeleteConversation{conversation("b")});
        QCOMPARE(log.take(), QStringList({"conversation- 1"}));
        controller.send(DeleteConversation{conversation("a")});
        QCOMPARE(log.take(), QStringList({"conversation- 0", "selection"}));
        controller.send(DeleteConversation{conversation("a")});
        QVERIFY(log.take().isEmpty());
    }

    void restoreFromStoredObjects_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("conversations");
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("fails");
        QTest::newRow("no messages key") << QByteArray(R"({"ConversationStateConversations":[{"_id":"a","title":"t"}]})") << 1 << 0 << false;
        QTest::newRow("nulls") << QByteArray(R"({"ConversationStateConversations":null,"ConversationStateAll":null})") << 0 << 0 << false;
        QTest::newRow("metadata is text")
            << QByteArray(R"({"ConversationStateConversations":[{"_id":"a"}],"ConversationStateAll":[{"id":"1","metadata":"x"}]})")
            << 0 << 0 << true;
        QTest::newRow("list is an object") << QByteArray(R"({"ConversationStateAll":{}})") << 0 << 0 << true;
    }

    void restoreFromStoredObjects()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, conversations);
        QFETCH(int, messages);
        QFETCH(bool, fails);
        test::MemoryStateStore store;
        store.entries.insert(conversationentries::singleEntryKey, *parseJson(entry));
        int errors = 0;
        // The hook is set after construction, so count errors through the fallback: an
        // unreadable entry is kept, not written over at creation.
        ConversationController controller(&store);
        controller.setErrorHook([&](std::exception_ptr) { ++errors; });
        QCOMPARE(controller.state().conversations.size(), conversations);
        QCOMPARE(controller.state().allMessages.size(), messages);
        QCOMPARE(store.writtenKeys.isEmpty(), fails);
        if (fails) {
            // The first write sets the unreadable entry aside before replacing it.
            controller.send(AddConversation{conversation("new")});
            QCOMPARE(store.writtenKeys.size(), 2);
            QVERIFY(store.writtenKeys[0].startsWith("ConversationController.unreadable."));
            TESSARY_COMPARE_JSON(store.entries.value(store.writtenKeys[0]), *parseJson(entry));
            QCOMPARE(store.removedKeys, QStringList{"ConversationController"});
            ConversationController again(&store);
            QCOMPARE(again.state().conversations.size(), 1);
        }
        QCOMPARE(errors, 0);
    }

    // A store in the earlier one-entry layout: every record comes out in its own entry, in order,
    // and the single entry goes only after them.
    void singleEntryIsConvertedWithEveryRecord()
    {
        test::MemoryStateStore store;
        Json single = Json::object();
        single["ConversationStateConversations"]
            = Json::array({conversation("a").toJson(), conversation("b").toJson()});
        Json all = Json::array();
        for (int i = 0; i < 5; ++i) {
            Json m = message(QString::number(i), i % 2 ? "b" : "a", QStringLiteral("text %1").arg(i)).toJson();
            m["metadata"] = Json::object({{"kept", i}});
            all.push_back(m);
        }
        single["ConversationStateAll"] = all;
        store.entries.insert("ConversationController", single);
        // A conversion cut short by a crash left a stray message entry of its own.
        store.entries.insert("ConversationController.message.7", message("x", "a", "stray").toJson());
        {
            ConversationController controller(&store);
            runTask(controller.converted());
            QCOMPARE(contents(controller.state().allMessages),
                QStringList({"text 0", "text 1", "text 2", "text 3", "text 4"}));
        }
        QVERIFY(!store.entries.contains("ConversationController"));
        QCOMPARE(store.writtenKeys.last(), QString("ConversationController.conversations"));
        QCOMPARE(store.removedKeys.last(), QString("ConversationController"));
        // Each record as the record writer gives it (read, then written: an absent tool_calls
        // becomes an empty list, as with any stored message).
        for (int i = 0; i < 5; ++i)
            TESSARY_COMPARE_JSON(
                store.entries.value(conversationentries::messageKey(i)), ChatMessage::fromJson(all[i]).toJson());
        QVERIFY(!store.entries.contains("ConversationController.message.7"));
        TESSARY_COMPARE_JSON(
            store.entries.value("ConversationController.conversations")["ConversationStateConversations"],
            single["ConversationStateConversations"]);

        ConversationController restored(&store);
        QCOMPARE(ConversationState::fromJson(single).allMessages, restored.state().allMessages);
        QCOMPARE(restored.state().conversations.size(), 2);
        restored.send(SelectConversation{conversation("b")});
        QCOMPARE(contents(restored.state().messages), QStringList({"text 1", "text 3"}));
    }

    // Through the real store: saving a streamed piece of one message appends one frame of about
    // that message's size, whatever the size of the history.
    void savingOneMessageWritesOneMessageSizedFrame()
    {
        QTemporaryDir temp;
        auto storage = StateStorage::open(temp.path(), StorageCipher::fromPassphrase("abcdefgh"));
        ConversationController controller(storage.get());
        controller.send(AddConversation{conversation("a")});
        for (int i = 0; i < 300; ++i)
            controller.send(
                SaveMessage{conversation("a"), message(QString::number(i), "a", QString(4000, QChar(u'a' + i % 26)))});
        runTask(storage->flush());
        QVERIFY(storage->fileBytes() > 300 * 4000);

        const QString piece(900, QLatin1Char('p'));
        for (int round = 0; round < 3; ++round) {
            const qint64 before = storage->fileBytes();
            controller.send(SaveMessage{
                conversation("a"), message("reply", "a", piece + QString::number(round), MessageRole::assistant)});
            runTask(storage->flush());
            const qint64 written = storage->fileBytes() - before;
            // The record's JSON, a 16-byte IV, at most a block of padding, key and framing.
            QVERIFY2(written > 900 && written < 900 + 200, qPrintable(QString::number(written)));
        }
        // Deleting takes every message entry with the conversation.
        controller.send(DeleteConversation{conversation("a")});
        runTask(storage->flush());
        QCOMPARE(storage->keys(), QStringList{"ConversationController.conversations"});
    }
};

TESSARY_TEST_CLASS(ConversationControllerTest)
#include "conversationcontrollertest.moc"
