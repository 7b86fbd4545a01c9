#pragma once

// SingleInstance: one running app per user session. The first start owns the application's
// name on the D-Bus session bus and answers `org.freedesktop.Application` there; a later start
// finds the name taken, asks the running one to activate (which raises its window) and ends,
// rather than failing on the store's lock. Without a session bus every start runs on its own and
// the store's lock stays the guard.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace tessary {

class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    enum class Claim {
        First, // this process owns the name and answers activations
        Running, // another process owns it
        NoBus, // no session bus: nothing to coordinate with
    };

    // `serviceName` is the application id (also the .desktop file's name); the object path is
    // made from it as the freedesktop convention says ("/app/tessary/Tessary").
    explicit SingleInstance(
        const QString &serviceName, QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~SingleInstance() override;

    Claim claim();
    // Asks the process that owns the name to activate; false when it did not answer in time.
    bool activateRunning(int timeoutMs = 5000);

    QString objectPath() const { return m_objectPath; }

public Q_SLOTS:
    // org.freedesktop.Application
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData);
    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platformData);
    Q_SCRIPTABLE void ActivateAction(
        const QString &action, const QVariantList &parameter, const QVariantMap &platformData);

Q_SIGNALS:
    // Another start (or the desktop) asked for the window.
    void activationRequested();

private:
    QString m_serviceName;
    QString m_objectPath;
    QDBusConnection m_bus;
    bool m_owned = false;
};

} // namespace tessary
