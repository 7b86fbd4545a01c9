// The window's start as the app makes it: the frame over a real store, the window's QML read
// while the store opens, and the stored messages read once the window shows.

#include "desktop/appframe.h"
#include "desktop/desktopnotifications.h"
#include "desktop/windowmodules.h"
#include "storage/startup.h"
#include "support/notificationserver.h"
#include "ui/translations/translations.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace tessary;
using namespace tessary::ui;
using namespace tessary::test;

namespace {

StartupOptions optionsFor(const QString &dir)
{
    StartupOptions options;
    options.storageDirectory = dir;
    options.moveLegacyStore = false;
    options.passphrase = QStringLiteral("test passphrase");
    return options;
}

Conversation conversation(const QString &id)
{
    Conversation c;
    c.id = id;
    c.title = id;
    return c;
}

ChatMessage message(const QString &id, const QString &conversationId, const QString &content)
{
    ChatMessage m;
    m.id = id;
    m.conversation = conversationId;
    m.role = MessageRole::user;
    m.content = content;
    return m;
}

// A store in `dir` holding conversation "a" with one message of each text, and conversation "b".
void storeConversations(const QString &dir, const QStringList &texts)
{
    StartedStore started = prepareStoreBlocking(optionsFor(dir));
    ConversationController writer(started.storage.get());
    writer.send(AddConversation{conversation("a")});
    for (qsizetype i = 0; i < texts.size(); ++i)
        writer.send(SaveMessage{conversation("a"), message(QString::number(i), "a", texts[i])});
    writer.send(AddConversation{conversation("b")});
    finishPendingWrites(*started.storage);
}

// The window over a store in `dir`, made after the store opened (as tests that need not race
// them do); the last writes are waited for at the end.
struct OpenedWindow
{
    explicit OpenedWindow(const QString &dir)
        : started(prepareStoreBlocking(optionsFor(dir)))
        , frame(std::in_place, started.storage.get())
        , window(frame->loadWindow(engine, {}))
    {
    }
    ~OpenedWindow() { finishPendingWrites(*started.storage); }

    StartedStore started;
    std::optional<AppFrame> frame;
    QQmlApplicationEngine engine;
    QQuickWindow *window;
};

} // namespace

class WindowStartTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void storedMessagesAreReadOnceTheWindowShows()
    {
        QTemporaryDir dir;
        storeConversations(dir.path(), {"first", "second"});

        // As main() orders it: the engine first, reading the window while the store opens.
        StartedStore started;
        std::optional<AppFrame> frame;
        QQmlApplicationEngine engine;
        AppFrame::startLoadingWindow(engine);
        started = prepareStoreBlocking(optionsFor(dir.path()));
        frame.emplace(started.storage.get());
        QQuickWindow *window = frame->loadWindow(engine, {});
        QVERIFY(window);
        QCOMPARE(window->findChild<QQuickItem *>(QStringLiteral("conversationList"))->property("count").toInt(), 2);

        const ConversationState &state = frame->conversations().state();
        QVERIFY(state.allMessages.isEmpty()); // the window has not shown yet
        QTRY_COMPARE(state.allMessages.size(), 2);

        frame->conversations().send(SelectConversation{conversation("a")});
        QTRY_COMPARE(window->findChild<QQuickItem *>(QStringLiteral("messageList"))->property("count").toInt(), 2);
        finishPendingWrites(*started.storage);
    }

    // A conversation chosen before the window has shown still comes with its messages.
    void selectingBeforeTheWindowShowsReadsTheMessages()
    {
        QTemporaryDir dir;
        storeConversations(dir.path(), {"only"});
        OpenedWindow opened(dir.path());
        QVERIFY(opened.window);
        opened.frame->conversations().send(SelectConversation{conversation("a")});
        QCOMPARE(opened.frame->conversations().state().messages.size(), 1);
        QTRY_COMPARE(
            opened.window->findChild<QQuickItem *>(QStringLiteral("messageList"))->property("count").toInt(), 1);
    }

    // The window names the open conversation; Ctrl+? lists the shortcuts, Ctrl+N starts anew.
    void titleAndShortcuts()
    {
        QTemporaryDir dir;
        storeConversations(dir.path(), {"only"});
        OpenedWindow opened(dir.path());
        QQuickWindow *window = opened.window;
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("Tessary"));
        opened.frame->conversations().send(SelectConversation{conversation("a")});
        QCOMPARE(window->title(), QStringLiteral("a \u2014 Tessary"));

        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto *pages = window->findChild<QQuickItem *>(QStringLiteral("pages"));
        QTest::keyClick(window, Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(pages->property("depth").toInt(), 2);
        auto *list = window->findChild<QQuickItem *>(QStringLiteral("shortcutList"));
        QVERIFY(list);
        QTRY_VERIFY(list->property("count").toInt() >= 6);

        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QTRY_COMPARE(pages->property("depth").toInt(), 1);
        QCOMPARE(window->title(), QStringLiteral("Tessary"));
        QVERIFY(!opened.frame->conversations().state().selectedConversation.id.has_value());
    }

    // A tool call that asks while the window is in the background reaches the desktop as one
    // notice naming the conversation; clicking it brings the window back on that conversation.
    void aToolRequestInTheBackgroundNotifiesOnce()
    {
        NotificationBus bus;
        RecordingNotificationServer server(bus.server);
        QVERIFY(server.registered());
        QTemporaryDir dir;
        storeConversations(dir.path(), {"only"});
        OpenedWindow opened(dir.path());
        QVERIFY(opened.window);
        DesktopNotifications notices(bus.app);
        opened.frame->notifyThrough(&notices, opened.window);
        opened.frame->conversations().send(SelectConversation{conversation("a")});
        QVERIFY(QTest::qWaitForWindowExposed(opened.window));
        // Another window has the focus.
        QWindow elsewhere;
        elsewhere.show();
        elsewhere.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        QVERIFY(!opened.window->isActive());

        ToolApprovalRequest request{QStringLiteral("everything"), QStringLiteral("echo"), Json::object(), Json()};
        auto answer = opened.frame->approver().approve(request, {});
        QTRY_COMPARE(server.calls.size(), 1);
        QCOMPARE(server.calls[0].summary, QStringLiteral("Tool access requested"));
        QCOMPARE(server.calls[0].body, QStringLiteral("a\necho of everything asks to run."));
        opened.frame->conversations().send(SelectConversation{conversation("b")});
        server.click(1);
        QTRY_COMPARE(opened.frame->conversations().state().selectedConversation.id, QStringLiteral("a"));
        opened.frame->approver().deny();
        QTest::qWait(50);
        QCOMPARE(server.calls.size(), 1);
    }

    // Under a German locale the window speaks German, as does the toolkit's own catalogue; run as
    // test_ui_start.german with LC_ALL=de_DE.UTF-8 and LANGUAGE=de.
    void germanWindow()
    {
        if (QLocale::system().language() != QLocale::German) {
            QVERIFY2(qEnvironmentVariableIsEmpty("TESSARY_TEST_GERMAN"), "the German locale did not reach the app");
            QSKIP("runs as test_ui_start.german, under a German locale");
        }
        const Translations translations(QLocale::system());
        QVERIFY(translations.language().startsWith(QLatin1String("de")));
        QCOMPARE(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1.234,5"));

        QTemporaryDir dir;
        storeConversations(dir.path(), {"only"});
        OpenedWindow opened(dir.path());
        QQuickWindow *window = opened.window;
        QVERIFY(window);
        const auto item
            = [window](const char *name) { return window->findChild<QQuickItem *>(QString::fromLatin1(name)); };
        QCOMPARE(item("messageInput")->property("placeholderText").toString(), QStringLiteral("Nachricht eingeben"));
        QCOMPARE(item("settingsButton")->property("name").toString(), QStringLiteral("Einstellungen"));
        QCOMPARE(item("openConversations")->property("name").toString(), QStringLiteral("Unterhaltungen öffnen"));
        QCOMPARE(item("configurationHint")->property("text").toString(),
            QStringLiteral("Bitte schließen Sie die Einrichtung ab."));
        // Texts shown later: a conversation without a title, a plural.
        QCOMPARE(
            QCoreApplication::translate("ConversationRow", "New Conversation"), QStringLiteral("Neue Unterhaltung"));
        QCOMPARE(QCoreApplication::translate("McpServerRow", "%n tool(s)", nullptr, 2), QStringLiteral("2 Tools"));
        const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
        if (cancel == QLatin1String("Cancel"))
            QSKIP("the toolkit's German catalogue is not installed (qt6-translations-l10n)");
        QCOMPARE(cancel, QStringLiteral("Abbrechen"));
    }
};

QTEST_MAIN(WindowStartTest)
#include "windowstarttest.moc"
