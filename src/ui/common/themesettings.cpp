/*
 * Relays the mode between QML and a controller it holds through a QPointer, keeping no copy of its
 * own that could go stale.
 */
#include "themesettings.h"

namespace tessary::ui {

ThemeSettings::ThemeSettings(ThemeController *controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
{
    connect(controller, &ThemeController::stateChanged, this, &ThemeSettings::modeChanged);
}

ThemeMode ThemeSettings::mode() const
{
    // A controller destroyed earlier leaves the pointer null, and the mode then reads as System.
    return m_controller ? m_controller->state() : ThemeMode::System;
}

void ThemeSettings::setMode(ThemeMode mode)
{
    if (m_controller)
        m_controller->send(SetTheme{mode});
}

QString ThemeSettings::label(ThemeMode mode) const
{
    switch (mode) {
    case ThemeMode::Light:
        return tr("LIGHT", "appearance");
    case ThemeMode::Dark:
        return tr("DARK", "appearance");
    case ThemeMode::System:
        break;
    }
    return tr("SYSTEM", "appearance: as the desktop is");
}

} // namespace tessary::ui
