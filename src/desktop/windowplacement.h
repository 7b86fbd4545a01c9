#pragma once

// WindowPlacement: the main window's size, position and maximised state, kept between runs in
// the desktop settings (not in the store: they belong to this machine's screens). What is read
// back is checked against the screens there are now, so a window last shown on a monitor that
// is gone opens on one that is there.

#include <QMetaObject>
#include <QPointer>
#include <QRect>
#include <QVariantMap>

class QSettings;
class QWindow;

namespace tessary {

class WindowPlacement
{
public:
    // `settings` must outlive the placement.
    explicit WindowPlacement(QSettings &settings);
    ~WindowPlacement();
    WindowPlacement(const WindowPlacement &) = delete;
    WindowPlacement &operator=(const WindowPlacement &) = delete;

    // The window's initial properties (x, y, width, height, visibility) as last kept; empty
    // when nothing usable is kept, so the window's own defaults hold.
    QVariantMap initialProperties() const;

    // Keeps `window`'s placement from now on: its geometry while it is neither maximised nor
    // full screen (the one to come back to), and whether it is maximised.
    void follow(QWindow *window);

private:
    void store();

    QSettings &m_settings;
    QPointer<QWindow> m_window;
    QRect m_normal;
    bool m_maximized = false;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace tessary
