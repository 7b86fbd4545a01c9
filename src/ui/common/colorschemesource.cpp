/*
 * Works out whether the desktop looks dark from two sources: the portal's color-scheme setting,
 * read over D-Bus, and the application palette. A reply or change signal from the portal is stored
 * as an optional preference, and update() combines it with the palette, the portal winning when it
 * has a preference. setDark() then notifies only on a real change.
 */
#include "colorschemesource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPalette>

namespace tessary::ui {

Q_LOGGING_CATEGORY(lcColorScheme, "tessary.ui.colorscheme")

namespace {
const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString AppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString ColorSchemeKey = QStringLiteral("color-scheme");

// Older portals wrap the value in a second variant.
QVariant unwrap(QVariant value)
{
    // A value wrapped twice arrives here as a QDBusVariant holding a uint, and one pass yields the
    // uint; a plain uint skips the loop. The depth limit bounds the work on deeply nested input.
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

bool paletteIsDark()
{
    // Lightness runs from 0 to 255, so 127 counts as dark and 128 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}
} // namespace

void ColorSchemeSource::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    Q_EMIT darkChanged();
}

DesktopColorScheme::DesktopColorScheme(QObject *parent)
    : ColorSchemeSource(parent)
{
    // Gives a palette-based answer at once, which stands if there is no session bus or until the
    // portal replies.
    update();
    if (qApp)
        qApp->installEventFilter(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the first read, so a change made while that read is under way is not
    // missed.
    bus.connect(PortalService, PortalPath, SettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    readPortal();
}

std::optional<bool> DesktopColorScheme::darkFromPortalValue(uint value)
{
    if (value == 1)
        return true;
    if (value == 2)
        return false;
    return std::nullopt;
}

void DesktopColorScheme::readPortal()
{
    QDBusMessage call = QDBusMessage::createMethodCall(PortalService, PortalPath, SettingsInterface, QStringLiteral("Read"));
    call << AppearanceGroup << ColorSchemeKey;
    // Asynchronous, with a limit of 2000 ms, so a slow or absent portal does not block
    // construction.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        if (reply.isError()) {
            qCDebug(lcColorScheme) << "no desktop portal answer, following the palette:" << reply.error().name();
            return;
        }
        bool ok = false;
        const uint value = unwrap(reply.value().variant()).toUInt(&ok);
        m_portalPrefersDark = ok ? darkFromPortalValue(value) : std::nullopt;
        update();
    });
}

void DesktopColorScheme::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group != AppearanceGroup || key != ColorSchemeKey)
        return;
    bool ok = false;
    const uint scheme = unwrap(value.variant()).toUInt(&ok);
    // A value that is not a number clears the earlier preference, which hands the choice back to
    // the palette.
    m_portalPrefersDark = ok ? darkFromPortalValue(scheme) : std::nullopt;
    update();
}

bool DesktopColorScheme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        update();
    return ColorSchemeSource::eventFilter(watched, event);
}

void DesktopColorScheme::update()
{
    setDark(m_portalPrefersDark.value_or(paletteIsDark()));
}

} // namespace tessary::ui
