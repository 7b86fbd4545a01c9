/*
 * Sends notices over D-Bus and matches the server's later signals to conversations. The
 * constructor subscribes to those signals and asks for the server's capabilities; until that
 * answer comes or fails, notices wait in m_held and are then replayed. A notice passes wanted(),
 * hold() and notify(), whose reply records the server's id in m_open, used for clicks, and in
 * m_byKey, used for replacements. A close removes the id from both.
 */
#include "desktopnotifications.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QWindow>

Q_LOGGING_CATEGORY(lcNotify, "tessary.notifications")

namespace tessary {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// A server that never closes what it shows cannot make the table grow without end.
constexpr qsizetype maxOpen = 64;
// What is shown of a title or a tool's name in a notification.
constexpr qsizetype maxShown = 120;

QString shown(const QString &text)
{
    // Line breaks and runs of spaces become single spaces before the length is taken. A
    // 200-character title gives 119 characters and an ellipsis, 120 in all.
    const QString line = text.simplified();
    return line.size() > maxShown ? line.left(maxShown - 1) + QChar(0x2026) : line;
}

} // namespace

// Cuts before it escapes, so the cut cannot split an escape sequence; the escaped text may be
// longer than maxShown.
QString DesktopNotifications::plain(const QString &text) const
{
    // A server that takes the body as markup would read tags in titles and tool names, which
    // come from models and servers.
    return m_markup ? shown(text).toHtmlEscaped() : shown(text);
}

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) {
        m_capabilitiesKnown = true;
        return;
    }
    m_bus.connect(
        service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
    const QDBusMessage ask
        = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        // An error or a timeout after 10 seconds leaves m_markup true, so text goes on being
        // escaped.
        if (reply.isValid())
            m_markup = reply.value().contains(QStringLiteral("body-markup"));
        // Set before the replay, because the held calls pass through hold() again and would
        // otherwise be queued once more. They also repeat wanted(), so a notice is dropped if the
        // window has become active meanwhile.
        m_capabilitiesKnown = true;
        for (const auto &send : std::exchange(m_held, {}))
            send();
    });
}

bool DesktopNotifications::wanted() const
{
    return m_enabled && m_bus.isConnected() && !(m_window && m_window->isActive());
}

void DesktopNotifications::replyFinished(const QString &conversationId, const QString &title)
{
    if (!wanted())
        return;
    if (hold([=, this] { replyFinished(conversationId, title); }))
        return;
    notify(QStringLiteral("reply:") + conversationId, conversationId,
        QCoreApplication::translate("DesktopNotifications", "Reply finished"),
        title.isEmpty() ? QString() : plain(title));
}

void DesktopNotifications::toolAccessRequested(
    const QString &conversationId, const QString &title, const QString &tool, const QString &server)
{
    if (!wanted())
        return;
    if (hold([=, this] { toolAccessRequested(conversationId, title, tool, server); }))
        return;
    // Both names go into one arg() call, which fills the places in a single pass: a tool name
    // containing %2 is left as it is.
    const QString body = tool.isEmpty()
        ? QCoreApplication::translate("DesktopNotifications", "A tool of %1 asks to run.").arg(plain(server))
        : QCoreApplication::translate("DesktopNotifications", "%1 of %2 asks to run.").arg(plain(tool), plain(server));
    // Unlike the reply key, this one holds no conversation id: a newer request from another
    // conversation replaces the recorded notification, and a click then leads there.
    notify(QStringLiteral("access"), conversationId,
        QCoreApplication::translate("DesktopNotifications", "Tool access requested"),
        title.isEmpty() ? body : plain(title) + QLatin1Char('\n') + body);
}

void DesktopNotifications::questionAsked(const QString &conversationId, const QString &title, const QString &server)
{
    if (!wanted())
        return;
    if (hold([=, this] { questionAsked(conversationId, title, server); }))
        return;
    const QString body
        = QCoreApplication::translate("DesktopNotifications", "%1 waits for your answer.").arg(plain(server));
    notify(QStringLiteral("question"), conversationId,
        QCoreApplication::translate("DesktopNotifications", "A server asks a question"),
        title.isEmpty() ? body : plain(title) + QLatin1Char('\n') + body);
}

// True tells the caller to stop, whether the notice was queued or, with eight already waiting,
// dropped.
bool DesktopNotifications::hold(std::function<void()> send)
{
    if (m_capabilitiesKnown)
        return false;
    // Only the first few are kept: the server's answer is due within the call's time limit.
    if (m_held.size() < 8)
        m_held.push_back(std::move(send));
    return true;
}

void DesktopNotifications::notify(
    const QString &key, const QString &conversationId, const QString &summary, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral("app.tessary.Tessary")},
        {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))},
    };
    // An id of 0 asks for a new notification, a recorded id for a replacement. The -1 leaves the
    // expiry to the server.
    call << QStringLiteral("Tessary") << m_byKey.value(key, 0u) << QStringLiteral("app.tessary.Tessary") << summary
         << body << QStringList{QStringLiteral("default"), QCoreApplication::translate("DesktopNotifications", "Open")}
         << hints << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key, conversationId](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            qCWarning(lcNotify) << "the notification was not shown:" << reply.error().message();
            return;
        }
        const uint id = reply.value();
        if (id == 0)
            return;
        // With 64 ids recorded, a new one empties both tables together, so no key keeps an id that
        // m_open has lost. Clicks on the forgotten notifications are then ignored.
        if (m_open.size() >= maxOpen && !m_open.contains(id)) {
            m_open.clear();
            m_byKey.clear();
        }
        m_open.insert(id, conversationId);
        m_byKey.insert(key, id);
    });
}

void DesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    // The signal can also carry ids of other programs' notifications, which m_open does not hold.
    const auto found = m_open.constFind(id);
    if (found == m_open.cend() || action != QStringLiteral("default"))
        return;
    // Copied before the signal, since a slot that changes m_open could invalidate the iterator.
    const QString conversationId = *found;
    Q_EMIT openRequested(conversationId);
}

void DesktopNotifications::onClosed(uint id, uint)
{
    m_open.remove(id);
    // With its key gone, the next notice of that kind goes out with id 0, as a new notification.
    for (auto it = m_byKey.begin(); it != m_byKey.end();) {
        if (*it == id)
            it = m_byKey.erase(it);
        else
            ++it;
    }
}

} // namespace tessary
