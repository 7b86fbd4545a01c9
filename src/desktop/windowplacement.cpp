/*
 * Keeps the window's size, position and maximized state in the settings between runs.
 * initialProperties() reads them for the window about to be created; follow() then watches the
 * created window and stores its state on changes. The settings are held by reference and must
 * outlive this object.
 */
#include "windowplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWindow>

namespace tessary {

namespace {

const QString geometryKey = QStringLiteral("window/geometry");
const QString maximizedKey = QStringLiteral("window/maximized");

// Enough of the title bar's height on a screen to grab the window and move it.
constexpr int visibleStrip = 48;

// Tests the top 48 pixels of the window, of which a part at least 48 wide and 24 high must lie in
// an available area. If that area starts at x 0, a window 1000 wide at x -960 shows 40 and fails;
// at x -900 it shows 100 and passes.
bool reachable(const QRect &geometry)
{
    const QRect titleStrip(geometry.topLeft(), QSize(geometry.width(), visibleStrip));
    const QList<QScreen *> screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(), [&](const QScreen *screen) {
        const QRect shared = screen->availableVirtualGeometry().intersected(titleStrip);
        return shared.width() >= visibleStrip && shared.height() >= visibleStrip / 2;
    });
}

} // namespace

WindowPlacement::WindowPlacement(QSettings &settings)
    : m_settings(settings)
{
}

// The connections belong to the window, which may live longer, and their lambda uses this object;
// they have to be cut here.
WindowPlacement::~WindowPlacement()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
}

QVariantMap WindowPlacement::initialProperties() const
{
    QVariantMap properties;
    const QRect geometry = m_settings.value(geometryKey).toRect();
    if (geometry.isValid() && geometry.width() < 100000 && geometry.height() < 100000) {
        properties.insert(QStringLiteral("width"), geometry.width());
        properties.insert(QStringLiteral("height"), geometry.height());
        // A position off every screen is dropped: the window manager places it instead.
        if (reachable(geometry)) {
            properties.insert(QStringLiteral("x"), geometry.x());
            properties.insert(QStringLiteral("y"), geometry.y());
        }
    }
    if (m_settings.value(maximizedKey).toBool())
        properties.insert(QStringLiteral("visibility"), QWindow::Maximized);
    return properties;
}

void WindowPlacement::follow(QWindow *window)
{
    m_window = window;
    if (!window)
        return;
    m_maximized = window->windowStates().testFlag(Qt::WindowMaximized);
    if (window->windowStates() == Qt::WindowNoState)
        m_normal = window->geometry();
    const auto changed = [this] {
        if (!m_window)
            return;
        const Qt::WindowStates states = m_window->windowStates();
        // Minimising keeps what was shown before it.
        if (states.testFlag(Qt::WindowMinimized))
            return;
        m_maximized = states.testFlag(Qt::WindowMaximized);
        // Only the plain state updates m_normal, so a 900 by 600 window that is maximized or full
        // screen keeps 900 by 600 as its stored size.
        if (states == Qt::WindowNoState)
            m_normal = m_window->geometry();
        store();
    };
    m_connections = {
        QObject::connect(window, &QWindow::xChanged, window, changed),
        QObject::connect(window, &QWindow::yChanged, window, changed),
        QObject::connect(window, &QWindow::widthChanged, window, changed),
        QObject::connect(window, &QWindow::heightChanged, window, changed),
        QObject::connect(window, &QWindow::windowStateChanged, window, changed),
    };
}

void WindowPlacement::store()
{
    // A window that has been maximized from the start has given no normal geometry yet; the one
    // stored earlier then stays.
    if (m_normal.isValid())
        m_settings.setValue(geometryKey, m_normal);
    m_settings.setValue(maximizedKey, m_maximized);
}

} // namespace tessary
