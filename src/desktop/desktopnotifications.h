#pragma once

// DesktopNotifications: what waits for the user while the window is in the background (a reply
// that finished, a tool call that asks for access) shown as a desktop notification through the
// freedesktop Notifications service on the session bus. Nothing is shown while the window is
// active or when the user turned notifications off. Clicking one asks for the window on the
// conversation it was about (openRequested). The notification server is outside the program:
// its calls are not waited for, its answers are bounded and its signals checked.

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <vector>

namespace tessary {

class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // The window whose being active keeps notifications away; without one every notice shows.
    void setWindow(QWindow *window) { m_window = window; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

    // A reply in the conversation `conversationId` (titled `title`) has finished.
    void replyFinished(const QString &conversationId, const QString &title);
    // A tool call waits for the user's answer in `conversationId`.
    void toolAccessRequested(
        const QString &conversationId, const QString &title, const QString &tool, const QString &server);

    // An MCP server `server` asks the user a question (an elicitation) during `conversationId`.
    void questionAsked(const QString &conversationId, const QString &title, const QString &server);

    // The notifications shown and not yet closed, by the server's id (bounded).
    qsizetype openCount() const { return m_open.size(); }

Q_SIGNALS:
    // A notification was clicked: the window is wanted on `conversationId` (may be empty).
    void openRequested(const QString &conversationId);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    bool wanted() const;
    // Keeps `send` for when the server has said whether it reads markup; false once it has.
    bool hold(std::function<void()> send);
    // `text` as a line of the body: one line, bounded, escaped where the server reads markup.
    QString plain(const QString &text) const;
    // `key` names what the notice is about, so a newer one of the same kind replaces it.
    void notify(const QString &key, const QString &conversationId, const QString &summary, const QString &body);

    QDBusConnection m_bus;
    QPointer<QWindow> m_window;
    bool m_enabled = true;
    // Until the server says otherwise, the body is taken to be read as markup.
    bool m_markup = true;
    bool m_capabilitiesKnown = false;
    std::vector<std::function<void()>> m_held;
    // Server id → conversation id.
    QHash<uint, QString> m_open;
    // Notice key → the server id it last got, so it is replaced rather than piled up.
    QHash<QString, uint> m_byKey;
};

} // namespace tessary
