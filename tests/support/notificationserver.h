#pragma once

// A notification server of the test's own on a session bus of the test's own, recording what the
// app asks it to show.

#include "support/sessionbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace tessary::test {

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
struct NotificationBus
{
    SessionBus daemon;
    QDBusConnection app = QDBusConnection::connectToBus(daemon.address(), QStringLiteral("app"));
    QDBusConnection server = QDBusConnection::connectToBus(daemon.address(), QStringLiteral("server"));
    ~NotificationBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }
};

} // namespace tessary::test
