/*
 * Sends events to a ConversationController and checks that the message list model and the
 * conversation list model built on it answer with the fewest row signals and the right contents.
 * Each test fills the store, builds a model on it, attaches a QAbstractItemModelTester and signal
 * spies, and then sends the events under test, so the spies count those alone. Contents are read
 * back through the model's roles by the helpers at the top. Within a test each step relies on the
 * rows and counts the earlier ones left, so steps cannot be reordered freely.
 */
#include "chat/conversationcontroller.h"
#include "support/testmain.h"
#include "ui/chat/conversationlistmodel.h"
#include "ui/chat/messagelistmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;

namespace {

// Without a title the field stays std::nullopt, not an empty string. Events that only need to name
// a conversation are given one of these with just its id.
Conversation conversation(const QString &id, std::optional<QString> title = std::nullopt)
{
    Conversation c;
    c.id = id;
    c.title = std::move(title);
    return c;
}

// The conversation id is set apart from the conversation an event carries, so a test can send a
// message under one conversation that itself belongs to another.
ChatMessage message(const QString &id, const QString &conversationId, std::optional<QString> content,
                    MessageRole role = MessageRole::user)
{
    ChatMessage m;
    m.id = id;
    m.conversation = conversationId;
    m.role = role;
    m.content = std::move(content);
    return m;
}

// The index is made in column 0 without a parent, so the row has to exist; otherwise the index is
// invalid.
QVariant cell(const QAbstractItemModel &model, int row, int role)
{
    return model.data(model.index(row, 0), role);
}

// Reads one role from top to bottom, so a single comparison checks contents, order and row count.
// A value that is missing comes out of toString() as "", the same as an empty one.
QStringList column(const QAbstractItemModel &model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(cell(model, row, role).toString());
    return values;
}

} // namespace

// Each private slot is one test with its own store and model, so no state passes from one test to
// the next.
class ListModelsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A reply streaming in is one row insert and then one dataChanged of that one row per
    // piece; the newest message is row 0.
    void messagesFollowTheStoreRowByRow()
    {
        ConversationController store(nullptr);
        store.send(AddConversation{conversation("a", "A")});
        store.send(SaveMessage{conversation("a"), message("1", "a", "question")});
        // The store already holds a message when the model is built, so the row count of 1 below
        // shows that the model takes in the present state and not just later events.
        MessageListModel model(&store);
        // Checks the model's signals and indexes on every change from here on; in QtTest mode a
        // broken model contract fails the running test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(model.hasConversation());
        QCOMPARE(model.rowCount(), 1);

        // The spies come after the first row exists, so their counts start with the reply.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        QString reply;
        const QStringList pieces = {"Hel", "lo, ", "wor", "ld", "."};
        for (const QString &piece : pieces) {
            reply += piece;
            // Each send carries the same id "2" and the whole reply so far, not just the new
            // piece, so it replaces the message's content instead of adding to it.
            store.send(SaveMessage{conversation("a"), message("2", "a", reply, MessageRole::assistant)});
            QCOMPARE(cell(model, 0, MessageListModel::ContentRole).toString(), reply);
        }
        QCOMPARE(inserted.count(), 1);
        // rowsInserted carries the parent, the first row and the last row, so entries 1 and 2 both
        // being 0 means one row at the top.
        QCOMPARE(inserted[0][1].toInt(), 0);
        QCOMPARE(inserted[0][2].toInt(), 0);
        // Five pieces make one insert, for "Hel", and four changes.
        QCOMPARE(changed.count(), pieces.size() - 1);
        for (const QList<QVariant> &signal : changed) {
            // Entries 0 and 1 of dataChanged are the top left and bottom right index; both on row
            // 0 means the question's row is left alone.
            QCOMPARE(signal[0].toModelIndex().row(), 0);
            QCOMPARE(signal[1].toModelIndex().row(), 0);
        }
        QCOMPARE(column(model, MessageListModel::ContentRole), QStringList({"Hello, world.", "question"}));
        QCOMPARE(cell(model, 0, MessageListModel::FromUserRole).toBool(), false);
        QCOMPARE(cell(model, 1, MessageListModel::FromUserRole).toBool(), true);
        QCOMPARE(cell(model, 0, MessageListModel::RoleNameRole).toString(), QString("assistant"));

        // An older message growing changes its own row, not the newest.
        changed.clear();
        store.send(SaveMessage{conversation("a"), message("1", "a", "question, edited")});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);

        // Another conversation's message is not shown and changes nothing here.
        store.send(SaveMessage{conversation("a"), message("3", "b", "elsewhere")});
        // The event names "a" but the message says "b", and the message's own field decides. The
        // insert count stays at the 1 from the reply.
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(model.rowCount(), 2);

        // A message moved out and back: its row leaves and returns between the others, which
        // read the same before and after (the tester compares the neighbours of the change).
        store.send(SaveMessage{conversation("a"), message("4", "a", "newest")});
        // The same id now names another conversation, so the row of "2" drops out from between "4"
        // and "1".
        store.send(SaveMessage{conversation("a"), message("2", "b", "moved away")});
        QCOMPARE(column(model, MessageListModel::ContentRole), QStringList({"newest", "question, edited"}));
        store.send(SaveMessage{conversation("a"), message("2", "a", "back")});
        QCOMPARE(column(model, MessageListModel::ContentRole), QStringList({"newest", "back", "question, edited"}));
        // Three inserts in all: the reply, "4", and the reply coming back. The last one lands on
        // row 1, where it stood before it left, and not on top as a new message would.
        QCOMPARE(inserted.count(), 3);
        QCOMPARE(inserted.last()[1].toInt(), 1);
        QCOMPARE(reset.count(), 0);
    }

    // Only a new selection resets; a new conversation without an id shows no list.
    void selectionResets()
    {
        ConversationController store(nullptr);
        store.send(AddConversation{conversation("a")});
        store.send(SaveMessage{conversation("a"), message("1", "a", "in a")});
        store.send(AddConversation{conversation("b")});
        // A message with no content and the error role, for the two role checks below.
        store.send(SaveMessage{conversation("b"), message("2", "b", std::nullopt, MessageRole::error)});
        MessageListModel model(&store);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy hasConversation(&model, &MessageListModel::hasConversationChanged);

        // Adding "b" last left it selected, so row 0 is its error message and not the text in "a".
        QCOMPARE(cell(model, 0, MessageListModel::HasContentRole).toBool(), false);
        QCOMPARE(cell(model, 0, MessageListModel::IsErrorRole).toBool(), true);

        store.send(SelectConversation{conversation("a")});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(column(model, MessageListModel::ContentRole), QStringList({"in a"}));

        store.send(SelectConversation{Conversation{}});
        QCOMPARE(reset.count(), 2);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.hasConversation());
        // Going from "b" to "a" keeps hasConversation true and signals nothing; only clearing the
        // selection changes it, hence one signal for two resets.
        QCOMPARE(hasConversation.count(), 1);

        // Deleting the selected conversation empties the list.
        store.send(SelectConversation{conversation("b")});
        // Selecting "b" just before gives the model a conversation and a row again; without that
        // the two checks below would hold even if the deletion did nothing.
        store.send(DeleteConversation{conversation("b")});
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.hasConversation());
    }

    // Newest first; adding and deleting touch one row each, so the drawer animates only it.
    void conversationsNewestFirstOneRowAtATime()
    {
        ConversationController store(nullptr);
        store.send(AddConversation{conversation("a", "First")});
        store.send(AddConversation{conversation("b")});
        ConversationListModel model(&store);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(column(model, ConversationListModel::TitleRole), QStringList({"", "First"}));
        // The key joins the id and the row number, so it changes when a row shifts: "b-0" becomes
        // "b-1" once "c" is inserted above it.
        QCOMPARE(column(model, ConversationListModel::KeyRole), QStringList({"b-0", "a-1"}));
        QCOMPARE(cell(model, 0, ConversationListModel::SelectedRole).toBool(), true);

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        store.send(AddConversation{conversation("c", "Third")});
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted[0][1].toInt(), 0);
        QCOMPARE(column(model, ConversationListModel::TitleRole), QStringList({"Third", "", "First"}));
        QCOMPARE(column(model, ConversationListModel::KeyRole), QStringList({"c-0", "b-1", "a-2"}));
        QCOMPARE(cell(model, 0, ConversationListModel::SelectedRole).toBool(), true);
        // Adding a conversation selects it, so "b" loses the selection it had at row 0.
        QCOMPARE(cell(model, 1, ConversationListModel::SelectedRole).toBool(), false);

        // The drawer's actions go through the store's events.
        model.select(2);
        // Row 2 is "a", and the store's own state shows that the choice reached it and was not
        // just kept in the model.
        QCOMPARE(store.state().selectedConversation.id, QString("a"));
        QCOMPARE(cell(model, 2, ConversationListModel::SelectedRole).toBool(), true);
        model.remove(1);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed[0][1].toInt(), 1);
        QCOMPARE(column(model, ConversationListModel::TitleRole), QStringList({"Third", "First"}));
        // Row 1 was "b", which was not selected. "a" moves up from row 2 to row 1 and its key
        // follows.
        QCOMPARE(column(model, ConversationListModel::KeyRole), QStringList({"c-0", "a-1"}));
        model.remove(1); // the selected one: nothing is selected after
        QVERIFY(store.state().selectedConversation.isNone());
        model.createNew();
        // createNew() adds no row: the list checked below holds "Third" alone.
        QVERIFY(store.state().selectedConversation.isNone());
        model.select(5); // no such row: nothing happens
        model.remove(-1);
        QCOMPARE(column(model, ConversationListModel::TitleRole), QStringList({"Third"}));
        // The two removals are "b" and "a"; the calls with rows 5 and -1 add none.
        QCOMPARE(removed.count(), 2);
        QCOMPARE(reset.count(), 0);
    }

    // Renaming changes one row, pinning moves one row to the top, without a reset.
    void renameAndPinMoveOneRow()
    {
        ConversationController store(nullptr);
        for (const char *id : {"a", "b", "c"})
            store.send(AddConversation{conversation(id, QString::fromLatin1(id).toUpper())});
        ConversationListModel model(&store);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        // Row 1 is "b". The blanks at both ends go and the line break becomes a space, so the
        // title reads "Budget 2027".
        model.rename(1, QStringLiteral("  Budget\n2027 "));
        model.rename(0, QStringLiteral("   ")); // blank: kept
        QCOMPARE(column(model, ConversationListModel::TitleRole), QStringList({"C", "Budget 2027", "A"}));

        model.setPinned(2, true);
        QCOMPARE(moved.count(), 1);
        // "A" goes from row 2 to row 0 and the other two slide down by one, keeping their order;
        // the keys below follow the new rows.
        QCOMPARE(column(model, ConversationListModel::TitleRole), QStringList({"A", "C", "Budget 2027"}));
        QCOMPARE(column(model, ConversationListModel::KeyRole), QStringList({"a-0", "c-1", "b-2"}));
        QCOMPARE(cell(model, 0, ConversationListModel::PinnedRole).toBool(), true);
        // A new conversation comes below the pinned one.
        store.send(AddConversation{conversation("d", "D")});
        QCOMPARE(column(model, ConversationListModel::TitleRole), QStringList({"A", "D", "C", "Budget 2027"}));
        model.setPinned(0, false);
        // Unpinning clears the flag but leaves "A" where it is, although it is the oldest; it does
        // not go back to its earlier place.
        QCOMPARE(column(model, ConversationListModel::TitleRole), QStringList({"A", "D", "C", "Budget 2027"}));
        QCOMPARE(cell(model, 0, ConversationListModel::PinnedRole).toBool(), false);
        model.setPinned(3, true);
        QCOMPARE(column(model, ConversationListModel::TitleRole), QStringList({"Budget 2027", "A", "D", "C"}));
        // One move for each of the two pins; the unpinning in between adds none.
        QCOMPARE(moved.count(), 2);
        QCOMPARE(reset.count(), 0);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file, so
// its meta-object code has to be compiled in here.
TESSARY_TEST_CLASS(ListModelsTest)
#include "listmodelstest.moc"
