#include "chat/chatturn.h"
#include "chat/conversationcontroller.h"
#include "chat/conversationsearch.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

using namespace tessary;

namespace {

Conversation conversation(const QString &id, const QString &title)
{
    Conversation c;
    c.id = id;
    c.title = title;
    return c;
}

ChatMessage message(const QString &id, const QString &conversationId, const QString &content,
                    MessageRole role = MessageRole::user)
{
    return turnMessage(id, conversation(conversationId, {}), role, content);
}

// A store of two conversations.
void fill(ConversationController &store)
{
    store.send(AddConversation{conversation("trip", QStringLiteral("Voyage à Zürich"))});
    store.send(SaveMessage{conversation("trip", {}), message("1", "trip", "Which trains go to Zürich on Sunday?")});
    store.send(SaveMessage{conversation("trip", {}),
        message("2", "trip", "The ÉCOLE line\nleaves at 9:05 from platform 4.", MessageRole::assistant)});
    store.send(AddConversation{conversation("code", "Parsing")});
    store.send(SaveMessage{conversation("code", {}), message("3", "code", "How do I parse a Sunday date in C++?")});
}

QStringList hitIds(const QList<SearchHit> &hits)
{
    QStringList ids;
    for (const SearchHit &hit : hits)
        ids.append(hit.messageId.isEmpty() ? QStringLiteral("title:") + hit.conversationId : hit.messageId);
    return ids;
}

} // namespace

class SearchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matching_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("hits"); // newest first, message hits before titles
        QTest::newRow("one word, two conversations") << "sunday" << QStringList({"3", "1"});
        QTest::newRow("case and accents both ways") << "zurich" << QStringList({"1", "title:trip"});
        QTest::newRow("accented query") << "ÉCOLE" << QStringList({"2"});
        QTest::newRow("query accented, text plain") << "pársing" << QStringList({"title:code"});
        QTest::newRow("every word, in any order") << "sunday  trains" << QStringList({"1"});
        QTest::newRow("words across messages do not match") << "trains platform" << QStringList();
        QTest::newRow("part of a word") << "plat" << QStringList({"2"});
        QTest::newRow("no match") << "airport" << QStringList();
        QTest::newRow("blank") << "   " << QStringList();
    }
    void matching()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, hits);
        ConversationController store(nullptr);
        fill(store);
        ConversationSearch search(&store);
        QCOMPARE(hitIds(SearchIndex::search(search.index().snapshot(), query)), hits);
    }

    // The snippet shows the text around the match on one line, with the match's place in it.
    void snippetMarksTheMatch()
    {
        ConversationController store(nullptr);
        fill(store);
        store.send(SaveMessage{conversation("code", {}),
            message("4", "code", QString(100, QLatin1Char('x')) + " needle in a long text" + QString(300, 'y'))});
        ConversationSearch search(&store);
        const QList<SearchHit> hits = SearchIndex::search(search.index().snapshot(), "platform");
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits[0].title, QStringLiteral("Voyage à Zürich"));
        QCOMPARE(hits[0].snippet, QStringLiteral("The ÉCOLE line leaves at 9:05 from platform 4."));
        QCOMPARE(hits[0].snippet.mid(hits[0].snippetMatch, hits[0].matchLength), QStringLiteral("platform"));

        const SearchHit needle = SearchIndex::search(search.index().snapshot(), "NEEDLE").front();
        QCOMPARE(needle.snippet.mid(needle.snippetMatch, needle.matchLength), QStringLiteral("needle"));
        QVERIFY(needle.snippet.startsWith(QChar(0x2026)));
        QVERIFY(needle.snippet.endsWith(QChar(0x2026)));
        QVERIFY(needle.snippet.size() < 200);
    }

    // The index follows the store once built: new, changed and removed messages, renamed and
    // deleted conversations; queries run off the GUI thread and tell the newest one's hits.
    void followsTheStore()
    {
        ConversationController store(nullptr);
        fill(store);
        ConversationSearch search(&store);
        QSignalSpy ready(&search, &ConversationSearch::hitsReady);
        search.query("sunday");
        QVERIFY(ready.wait());
        QCOMPARE(hitIds(ready.takeFirst()[1].value<QList<SearchHit>>()), QStringList({"3", "1"}));

        store.send(SaveMessage{conversation("code", {}), message("3", "code", "How do I parse a date?")});
        store.send(
            SaveMessage{conversation("code", {}), message("5", "code", "Sunday is day 0", MessageRole::assistant)});
        store.send(UpdateConversation{conversation("code", "Sunday parsing")});
        QCOMPARE(
            hitIds(SearchIndex::search(search.index().snapshot(), "sunday")), QStringList({"5", "1", "title:code"}));
        store.send(RemoveMessagesFrom{"2"});
        QCOMPARE(hitIds(SearchIndex::search(search.index().snapshot(), "platform")), QStringList());
        store.send(DeleteConversation{conversation("code", {})});
        QCOMPARE(hitIds(SearchIndex::search(search.index().snapshot(), "sunday")), QStringList({"1"}));

        // Two queries in a row: only the second is told.
        search.query("zurich");
        search.query("trains");
        QVERIFY(ready.wait());
        QTest::qWait(50);
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready[0][0].toString(), QStringLiteral("trains"));
    }
};

TESSARY_TEST_CLASS(SearchTest)
#include "searchtest.moc"
