#include "singleinstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcInstance, "tessary.instance")

namespace tessary {

namespace {

QString objectPathFor(const QString &serviceName)
{
    QString path = QLatin1Char('/') + serviceName;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

} // namespace

SingleInstance::SingleInstance(const QString &serviceName, QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_serviceName(serviceName)
    , m_objectPath(objectPathFor(serviceName))
    , m_bus(std::move(bus))
{
}

SingleInstance::~SingleInstance()
{
    if (m_owned) {
        m_bus.unregisterObject(m_objectPath);
        m_bus.unregisterService(m_serviceName);
    }
}

SingleInstance::Claim SingleInstance::claim()
{
    if (!m_bus.isConnected())
        return Claim::NoBus;
    // The object is there before the name, so a start that sees the name can always call it.
    if (!m_bus.registerObject(m_objectPath, this, QDBusConnection::ExportScriptableSlots)) {
        qCWarning(lcInstance) << "cannot export" << m_objectPath << "on the session bus";
        return Claim::NoBus;
    }
    if (m_bus.registerService(m_serviceName)) {
        m_owned = true;
        return Claim::First;
    }
    m_bus.unregisterObject(m_objectPath);
    // The name is taken, or the bus refused it for another reason: only an owner we can reach
    // counts as a running app.
    const QDBusReply<bool> taken = m_bus.interface()->isServiceRegistered(m_serviceName);
    return taken.isValid() && taken.value() ? Claim::Running : Claim::NoBus;
}

bool SingleInstance::activateRunning(int timeoutMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_serviceName, m_objectPath, QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    call << QVariantMap{};
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcInstance) << "the running app did not answer:" << reply.errorMessage();
        return false;
    }
    return true;
}

void SingleInstance::Activate(const QVariantMap &)
{
    qCInfo(lcInstance) << "activation requested";
    Q_EMIT activationRequested();
}

void SingleInstance::Open(const QStringList &, const QVariantMap &)
{
    // No documents to open: the window is all there is to show.
    Q_EMIT activationRequested();
}

void SingleInstance::ActivateAction(const QString &action, const QVariantList &, const QVariantMap &)
{
    qCInfo(lcInstance) << "unknown action" << action << "taken as an activation";
    Q_EMIT activationRequested();
}

} // namespace tessary
