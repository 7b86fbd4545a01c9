// Notifications over a session bus of the test's own, to a notification server of the test's own
// that records what it is asked to show.

#include "desktop/desktopnotifications.h"

#include "support/coroutinetest.h"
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

namespace {

// A freedesktop notification server: keeps every Notify call and can click or close a
// notification as a user would.
class RecordingNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call
    {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit RecordingNotificationServer(QDBusConnection bus, QStringList capabilities = {QStringLiteral("actions")})
        : m_bus(bus)
        , m_capabilities(std::move(capabilities))
    {
        m_bus.registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportScriptableSlots);
        m_registered = m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    bool registered() const { return m_registered; }
    QList<Call> calls;

    void click(uint id, const QString &action = QStringLiteral("default"))
    {
        emitSignal(QStringLiteral("ActionInvoked"), {id, action});
    }
    void close(uint id) { emitSignal(QStringLiteral("NotificationClosed"), {id, 2u}); }

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int)
    {
        calls.append({appName, replacesId, summary, body, actions, hints});
        return replacesId ? replacesId : ++m_lastId;
    }
    Q_SCRIPTABLE QStringList GetCapabilities() { return m_capabilities; }

private:
    void emitSignal(const QString &name, const QVariantList &arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"), name);
        signal.setArguments(arguments);
        m_bus.send(signal);
    }

    QDBusConnection m_bus;
    QStringList m_capabilities;
    bool m_registered = false;
    uint m_lastId = 0;
};

// Two connections to the bus: the app's and the server's, as two processes would have.
struct Bus
{
    SessionBus daemon;
    QDBusConnection app = QDBusConnection::connectToBus(daemon.address(), QStringLiteral("app"));
    QDBusConnection server = QDBusConnection::connectToBus(daemon.address(), QStringLiteral("server"));
    ~Bus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }
};

} // namespace

class DesktopNotificationsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aNoticeInTheBackgroundIsShownAndOpensItsConversation()
    {
        Bus bus;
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
        QTRY_COMPARE(notices.openCount(), 1);

        // A click on something else, or on a notification not ours, opens nothing.
        server.click(1, QStringLiteral("other"));
        server.click(99);
        server.click(1);
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.constFirst().constFirst().toString(), QStringLiteral("c1"));

        // A second reply in the same conversation replaces the first notification.
        notices.replyFinished(QStringLiteral("c1"), QStringLiteral("Weather"));
        QTRY_COMPARE(server.calls.size(), 2);
        QCOMPARE(server.calls[1].replacesId, 1u);

        server.close(1);
        QTRY_COMPARE(notices.openCount(), 0);
        server.click(1);
        QTest::qWait(100);
        QCOMPARE(opened.size(), 1);
    }

    void toolAccessNames_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain server") << QStringList{} << "read_file"
                                      << "Notes\nread_file of files asks to run.";
        QTest::newRow("markup server, tags escaped") << QStringList{"body-markup"} << "<i>x</i>"
                                                     << "Notes\n&lt;i&gt;x&lt;/i&gt; of files asks to run.";
        QTest::newRow("no tool named") << QStringList{} << ""
                                       << "Notes\nA tool of files asks to run.";
        QTest::newRow("long name cut, one line")
            << QStringList{} << QString(200, 'a') + "\nb"
            << "Notes\n" + QString(119, 'a') + QChar(0x2026) + " of files asks to run.";
    }

    void toolAccessNames()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, tool);
        QFETCH(QString, expected);
        Bus bus;
        RecordingNotificationServer server(bus.server, capabilities);
        DesktopNotifications notices(bus.app);
        notices.toolAccessRequested(QStringLiteral("c1"), QStringLiteral("Notes"), tool, QStringLiteral("files"));
        QTRY_COMPARE(server.calls.size(), 1);
        QCOMPARE(server.calls[0].summary, QStringLiteral("Tool access requested"));
        QCOMPARE(server.calls[0].body, expected);
    }

    // Nothing while the user looks at the window, nothing when turned off.
    void silentWhenNotWanted()
    {
        Bus bus;
        RecordingNotificationServer server(bus.server);
        DesktopNotifications notices(bus.app);
        QWindow window;
        window.show();
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        notices.setWindow(&window);
        notices.replyFinished(QStringLiteral("c1"), QStringLiteral("t"));

        QWindow other;
        other.show();
        other.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!window.isActive());
        notices.setEnabled(false);
        notices.toolAccessRequested(
            QStringLiteral("c1"), QStringLiteral("t"), QStringLiteral("x"), QStringLiteral("s"));
        QTest::qWait(200);
        QCOMPARE(server.calls.size(), 0);

        notices.setEnabled(true);
        notices.replyFinished(QStringLiteral("c1"), QStringLiteral("t"));
        QTRY_COMPARE(server.calls.size(), 1);
    }
};

TESSARY_TEST_APPLICATION(QGuiApplication)
TESSARY_TEST_CLASS(DesktopNotificationsTest)
#include "desktopnotificationstest.moc"
