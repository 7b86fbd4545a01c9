// Notifications over a session bus of the test's own, to a notification server of the test's own
// that records what it is asked to show.

#include "desktop/desktopnotifications.h"

#include "support/coroutinetest.h"
#include "support/notificationserver.h"
#include "support/sessionbus.h"
#include "support/testmain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace tessary;
using namespace tessary::test;

// Each test builds the bus first, then the recording server on `bus.server`, then the notifier on
// `bus.app`; leaving scope undoes this in reverse, so the notifier goes while its bus still
// stands. What passes between the two arrives through the event loop, so expected results are
// awaited with the QTRY macros, and silence is checked after a fixed wait.
class DesktopNotificationsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aNoticeInTheBackgroundIsShownAndOpensItsConversation()
    {
        NotificationBus bus;
        RecordingNotificationServer server(bus.server);
        QVERIFY(server.registered());
        DesktopNotifications notices(bus.app);
        QWindow window; // never shown: not active
        notices.setWindow(&window);
        QSignalSpy opened(&notices, &DesktopNotifications::openRequested);

        notices.replyFinished(QStringLiteral("c1"), QStringLiteral("Weather <b>&</b> tides"));
        QTRY_COMPARE(server.calls.size(), 1);
        const auto call = server.calls.constFirst();
        QCOMPARE(call.appName, QStringLiteral("Tessary"));
        QCOMPARE(call.summary, QStringLiteral("Reply finished"));
        // The server did not say it reads markup: the title stays as it is.
        QCOMPARE(call.body, QStringLiteral("Weather <b>&</b> tides"));
        QCOMPARE(call.hints.value("desktop-entry").toString(), QStringLiteral("app.tessary.Tessary"));
        QVERIFY(call.actions.contains(QStringLiteral("default")));
        // The server may record the call before the notifier has handled the reply that carries
        // the id, so the count is awaited on its own. The clicks below rely on that id being
        // known.
        QTRY_COMPARE(notices.openCount(), 1);

        // A click on something else, or on a notification not ours, opens nothing.
        server.click(1, QStringLiteral("other"));
        server.click(99);
        // Sent last, so the two clicks that must do nothing go out ahead of the one that opens
        // "c1". The count checked again at the end of the test would also show a late signal from
        // either of them.
        server.click(1);
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.constFirst().constFirst().toString(), QStringLiteral("c1"));

        // A second reply in the same conversation replaces the first notification.
        notices.replyFinished(QStringLiteral("c1"), QStringLiteral("Weather"));
        QTRY_COMPARE(server.calls.size(), 2);
        // Still naming id 1 shows that the click above did not make the notifier forget which
        // notification belongs to "c1".
        QCOMPARE(server.calls[1].replacesId, 1u);

        server.close(1);
        QTRY_COMPARE(notices.openCount(), 0);
        server.click(1);
        // Nothing signals that a click was ignored, so time is given for a wrong signal to come
        // in; the count must stay at the 1 from the earlier click.
        QTest::qWait(100);
        QCOMPARE(opened.size(), 1);
    }

    // Each body is the conversation's title on one line, then the tool and its server "files" on
    // the next.
    void toolAccessNames_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain server") << QStringList{} << "read_file"
                                      << "Notes\nread_file of files asks to run.";
        // Only a server announcing "body-markup" gets the name escaped; to a plain server the
        // entities would be shown as typed.
        QTest::newRow("markup server, tags escaped") << QStringList{"body-markup"} << "<i>x</i>"
                                                     << "Notes\n&lt;i&gt;x&lt;/i&gt; of files asks to run.";
        QTest::newRow("no tool named") << QStringList{} << ""
                                       << "Notes\nA tool of files asks to run.";
        // The name of 202 characters comes out as 120: its first 119 and the ellipsis. The body
        // therefore keeps to its two lines.
        QTest::newRow("long name cut, one line")
            << QStringList{} << QString(200, 'a') + "\nb"
            << "Notes\n" + QString(119, 'a') + QChar(0x2026) + " of files asks to run.";
    }

    void toolAccessNames()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, tool);
        QFETCH(QString, expected);
        NotificationBus bus;
        RecordingNotificationServer server(bus.server, capabilities);
        // No window is set in this test, and the notice must go out all the same.
        DesktopNotifications notices(bus.app);
        notices.toolAccessRequested(QStringLiteral("c1"), QStringLiteral("Notes"), tool, QStringLiteral("files"));
        QTRY_COMPARE(server.calls.size(), 1);
        QCOMPARE(server.calls[0].summary, QStringLiteral("Tool access requested"));
        QCOMPARE(server.calls[0].body, expected);
    }

    // Nothing while the user looks at the window, nothing when turned off.
    void silentWhenNotWanted()
    {
        NotificationBus bus;
        RecordingNotificationServer server(bus.server);
        DesktopNotifications notices(bus.app);
        QWindow window;
        window.show();
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        notices.setWindow(&window);
        notices.replyFinished(QStringLiteral("c1"), QStringLiteral("t"));

        // A second window takes the focus, so that from here on an active window can no longer be
        // the cause of silence and only `setEnabled(false)` is left to hold the notice back.
        QWindow other;
        other.show();
        other.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!window.isActive());
        notices.setEnabled(false);
        notices.toolAccessRequested(
            QStringLiteral("c1"), QStringLiteral("t"), QStringLiteral("x"), QStringLiteral("s"));
        // One wait covers both calls above, the one made under an active window and the one made
        // while turned off.
        QTest::qWait(200);
        QCOMPARE(server.calls.size(), 0);

        notices.setEnabled(true);
        // The same call that was silent at first now gets through, which shows that bus and server
        // worked and the zero above was no accident of the setup.
        notices.replyFinished(QStringLiteral("c1"), QStringLiteral("t"));
        QTRY_COMPARE(server.calls.size(), 1);
    }
};

// QWindow needs a QGuiApplication; a core application would not do.
TESSARY_TEST_APPLICATION(QGuiApplication)
TESSARY_TEST_CLASS(DesktopNotificationsTest)
#include "desktopnotificationstest.moc"
