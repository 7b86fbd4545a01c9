#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace tessary::test {

// A D-Bus session bus of the test's own (a dbus-daemon child), so that what the app claims or
// calls on it meets nothing of the desktop the tests run under. Ends with the object.
class SessionBus
{
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    // Empty when the daemon could not be started.
    QString address() const { return m_address; }
    // `base` with DBUS_SESSION_BUS_ADDRESS pointing at this bus.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace tessary::test
