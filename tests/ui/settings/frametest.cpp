// The main window as the application loads it: the theme it shows, following the desktop and the
// user's choice across a restart, the keyboard's ways between the screens, the start-up notice.

#include "testrig.h"
#include "ui/assets/bundledfonts.h"
#include "ui/common/notificationsettings.h"
#include "ui/elicitation/dialogelicitor.h"
#include "ui/textengines/textengines.h"
#include "desktop/windowmodules.h"

#include <QFontInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace tessary;
using namespace tessary::ui;
using namespace tessary::test;

namespace {
// What appBar() must settle on in the light and in the dark scheme. The alpha counts too, as
// sameColor() compares all four channels.
const QColor LightAppBar = QColor::fromRgbF(1, 1, 1, 0.9);
const QColor DarkAppBar = QColor::fromRgbF(10 / 255.0, 10 / 255.0, 20 / 255.0, 0.9);

// The tolerance absorbs rounding in stored channels: two steps of 255 apart (0.0078) still match,
// three steps (0.0118) do not. Colours caught in the middle of an easing therefore differ until
// they have nearly arrived.
bool sameColor(const QColor &a, const QColor &b)
{
    return std::abs(a.redF() - b.redF()) < 0.01 && std::abs(a.greenF() - b.greenF()) < 0.01
        && std::abs(a.blueF() - b.blueF()) < 0.01 && std::abs(a.alphaF() - b.alphaF()) < 0.01;
}
} // namespace

// The rig, the engines and the QML engine live for the whole run, while the window lives for one
// test at most. init() resets the rig before each test, and cleanup() destroys the window after
// it, so the rig is reset with no window still using its objects.
class FrameTest : public QObject
{
    Q_OBJECT
private:
    TestRig m_rig;
    TextEngines m_engines;
    NotificationSettings m_notificationSettings;
    DialogElicitor m_elicitor;
    QQmlEngine m_engine;
    // Declared after the engine and the objects the window is given, so it is destroyed before
    // them.
    std::unique_ptr<QQuickWindow> m_window;
    QStringList m_bundledFamilies;

    // Loads Main.qml with the rig's objects and shares ownership with no one: m_window holds the
    // window and the caller gets a plain pointer. A second call destroys the earlier window, so
    // pointers to it or its children dangle afterwards. Returns null, with the QML error logged,
    // if the component does not load.
    QQuickWindow *openWindow(const QStringList &notices = {})
    {
        // The old window goes first, so there are never two windows bound to the same settings
        // objects.
        m_window.reset();
        QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Tessary/Desktop/qml/Main.qml")));
        if (!component.isReady()) {
            qWarning() << component.errorString();
            return nullptr;
        }
        // Initial properties are set before creation completes, so completion handlers in the QML
        // already find the objects in place.
        QObject *object = component.createWithInitialProperties({
            {QStringLiteral("themeSettings"), QVariant::fromValue(m_rig.themeSettings())},
            {QStringLiteral("colorScheme"), QVariant::fromValue(m_rig.colorScheme())},
            {QStringLiteral("linkOpener"), QVariant::fromValue(m_rig.linkOpener())},
            {QStringLiteral("clipboard"), QVariant::fromValue(m_rig.clipboard())},
            {QStringLiteral("helpSite"), QVariant::fromValue(m_rig.helpSite())},
            {QStringLiteral("licenses"), QVariant::fromValue(m_rig.licenses())},
            {QStringLiteral("approver"), QVariant::fromValue(m_rig.approver())},
            {QStringLiteral("elicitor"), QVariant::fromValue(&m_elicitor)},
            {QStringLiteral("llmSettings"), QVariant::fromValue(m_rig.llmSettings())},
            {QStringLiteral("mcpSettings"), QVariant::fromValue(m_rig.mcpSettings())},
            {QStringLiteral("toolAccessSettings"), QVariant::fromValue(m_rig.toolAccess())},
            {QStringLiteral("chatSession"), QVariant::fromValue(m_rig.chatSession())},
            {QStringLiteral("engines"), QVariant::fromValue(&m_engines)},
            {QStringLiteral("notificationSettings"), QVariant::fromValue(&m_notificationSettings)},
            {QStringLiteral("notices"), notices},
        });
        if (!object)
            qWarning() << component.errorString();
        // If creation failed, the cast passes the null on and m_window stays empty; the callers'
        // QVERIFY then stops the test.
        m_window.reset(qobject_cast<QQuickWindow *>(object));
        return m_window.get();
    }
    // Starts running at once and returns to the caller at the first suspension; the dropped task
    // carries on by itself. The result is written through the pointer, so the optional must still
    // exist when the answer comes. Tests wait on has_value() for that reason.
    QCoro::Task<> ask(std::optional<ToolApproval> *answer)
    {
        ToolApprovalRequest request{QStringLiteral("files"), QStringLiteral("read_file"), Json::object()};
        CancellationToken never;
        *answer = (co_await m_rig.approver()->approve(std::move(request), never)).approval;
    }
    // This and the two helpers below dereference m_window unchecked, so call them only after
    // openWindow() has succeeded.
    QObject *theme() const { return m_window->property("theme").value<QObject *>(); }
    QColor appBar() const { return theme()->property("appBar").value<QColor>(); }
    // How many pages are stacked: 1 in a fresh window, 2 after Ctrl+, has opened another.
    int depth() const { return m_window->findChild<QQuickItem *>(QStringLiteral("pages"))->property("depth").toInt(); }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to come before the first openWindow(): Main.qml finds its modules through the import
        // path and its text needs the registered families.
        m_bundledFamilies = registerBundledFonts();
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    void init() { m_rig.reset(); }
    void cleanup() { m_window.reset(); }

    void themeFollowsTheDesktopAndTheChoiceAcrossARestart()
    {
        // Set before the window opens, so the first colours can be compared without waiting.
        m_rig.setSystemDark(false);
        QVERIFY(openWindow());
        QCOMPARE(theme()->property("dark").toBool(), false);
        QVERIFY(sameColor(appBar(), LightAppBar));

        // "system" follows the desktop while the window is open, easing into the new colours.
        m_rig.setSystemDark(true);
        // The flag flips at once, hence the plain compare; only the colour eases and needs the
        // retrying check below.
        QCOMPARE(theme()->property("dark").toBool(), true);
        QTRY_VERIFY(sameColor(appBar(), DarkAppBar));

        // A chosen mode wins over the desktop's.
        m_rig.themeSettings()->setMode(ThemeMode::Light);
        QTRY_COMPARE(theme()->property("dark").toBool(), false);
        QTRY_VERIFY(sameColor(appBar(), LightAppBar));
        m_rig.themeSettings()->setMode(ThemeMode::Dark);
        QTRY_COMPARE(theme()->property("dark").toBool(), true);

        // After a restart the dark scheme is there from the first frame, whatever the desktop says.
        m_window.reset();
        // The desktop is turned light first, so a dark window after the restart can only come from
        // the stored choice.
        m_rig.setSystemDark(false);
        m_rig.restart();
        QVERIFY(openWindow());
        QCOMPARE(theme()->property("dark").toBool(), true);
        // Compared without a retry on purpose: waiting here would also accept a window that starts
        // light and eases into dark.
        QVERIFY(sameColor(appBar(), DarkAppBar));
    }

    // The theme names the families of the fonts compiled in, and the window's text uses them.
    void themeFontsAreTheBundledOnes()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        for (const char *role : {"textFamily", "codeFamily", "iconFamily"}) {
            const QString family = theme()->property(role).toString();
            // Two separate conditions: the theme's name is one that registration returned, and the
            // font database really resolves it. With a substituted font, QFontInfo would report
            // another family.
            QVERIFY2(m_bundledFamilies.contains(family), role);
            // The database may name a family with its foundry ("Space Mono [CF  ]").
            QCOMPARE(QFontInfo(QFont(family)).family().section(QLatin1String(" ["), 0, 0), family);
        }
        QCOMPARE(window->property("font").value<QFont>().family(), theme()->property("textFamily").toString());
    }

    void keyboardMovesBetweenTheScreens()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        // Key shortcuts reach only an active window, so activation is awaited before the first key
        // is sent.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(depth(), 1);
        QTest::keySequence(window, QKeySequence(QStringLiteral("Ctrl+,")));
        QTRY_COMPARE(depth(), 2);
        QTest::keySequence(window, QKeySequence(Qt::Key_Escape));
        QTRY_COMPARE(depth(), 1);
        QTest::keySequence(window, QKeySequence(QStringLiteral("Ctrl+,")));
        QTRY_COMPARE(depth(), 2);
        QTest::keySequence(window, QKeySequence(QStringLiteral("Alt+Left")));
        QTRY_COMPARE(depth(), 1);

        // The spy only records the engine's signal; nothing in this test connects it to the
        // application, so the run goes on.
        QSignalSpy quit(&m_engine, &QQmlEngine::quit);
        QTest::keySequence(window, QKeySequence(QStringLiteral("Ctrl+Q")));
        QTRY_COMPARE(quit.size(), 1);
    }

    // A tool call asks over whichever screen is shown, and the answer goes back to the turn.
    void toolCallsAreAskedOverEveryScreen()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        // The approver shows its dialog in the window it was handed, so this precedes the first
        // ask().
        m_rig.approver()->setWindow(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::keySequence(window, QKeySequence(QStringLiteral("Ctrl+,")));
        QTRY_COMPARE(depth(), 2);

        std::optional<ToolApproval> answer;
        // Returns while the request is still pending; the event loop run by the QTRY checks lets
        // the dialog open and the coroutine finish.
        ask(&answer);
        QObject *dialog = window->findChild<QObject *>(QStringLiteral("toolAccessDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QQuickItem *allow = dialog->findChild<QQuickItem *>(QStringLiteral("allow"));
        QVERIFY(allow);
        // The click is given in window coordinates, so the button's centre is mapped from the item
        // to the scene. This waits for "opened", as the button may still be moving before that.
        QTest::mouseClick(window, Qt::LeftButton, {}, allow->mapToScene(allow->boundingRect().center()).toPoint());
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, ToolApproval::Allow);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(depth(), 2);

        // A window that is gone cannot be asked.
        m_window.reset();
        // Cleared so that has_value() below speaks of the second request and not of the first
        // answer.
        answer.reset();
        ask(&answer);
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, ToolApproval::CannotShow);
    }

    // A server's question is put over whichever screen is shown; Escape cancels it.
    void serverQuestionsAreAskedOverEveryScreen()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        // The elicitor belongs to the fixture and outlives this window, which is why the test
        // takes the window back from it at the end.
        m_elicitor.setWindow(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::keySequence(window, QKeySequence(QStringLiteral("Ctrl+,")));
        QTRY_COMPARE(depth(), 2);

        std::optional<mcp::ElicitationAnswer::Action> answer;
        // A coroutine copies its parameters into its own frame, but captures would stay in the
        // temporary lambda, which is gone after this statement. Hence both pointers are passed as
        // arguments.
        [](DialogElicitor *elicitor, std::optional<mcp::ElicitationAnswer::Action> *answer) -> QCoro::Task<> {
            mcp::ElicitationRequest request;
            request.server = QStringLiteral("files");
            request.message = QStringLiteral("Which folder?");
            request.form = mcp::ElicitationForm::fromSchema(
                Json{{"type", "object"}, {"properties", {{"folder", {{"type", "string"}}}}}});
            *answer = (co_await elicitor->elicit(std::move(request), CancellationToken())).action;
        }(&m_elicitor, &answer);
        QObject *dialog = window->findChild<QObject *>(QStringLiteral("elicitationDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, mcp::ElicitationAnswer::Action::Cancel);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(depth(), 2); // Escape went to the dialog, not to the page below
        // Done before cleanup() destroys the window, so the next test does not start with an
        // elicitor still set to this one.
        m_elicitor.setWindow(nullptr);
    }

    void startupNoticesAreShownOnce()
    {
        // Two notices, to show that they are joined into one message with a blank line between
        // them.
        QQuickWindow *window = openWindow({QStringLiteral("The data file was set aside."), QStringLiteral("Second.")});
        QVERIFY(window);
        QObject *notice = window->findChild<QObject *>(QStringLiteral("startupNotice"));
        QVERIFY(notice);
        QTRY_VERIFY(notice->property("visible").toBool());
        QCOMPARE(notice->property("message").toString(), QStringLiteral("The data file was set aside.\n\nSecond."));
        // This replaces the first window, so `window` and `notice` must not be used from here on.
        // Opened without notices, the new window has no notice object at all, not just a hidden
        // one.
        QVERIFY(openWindow());
        QVERIFY(!m_window->findChild<QObject *>(QStringLiteral("startupNotice")));
    }
};

QTEST_MAIN(FrameTest)
#include "frametest.moc"
