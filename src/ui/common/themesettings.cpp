#include "themesettings.h"

namespace tessary::ui {

namespace {
ThemeMode toCore(ThemeSettings::Mode mode)
{
    switch (mode) {
    case ThemeSettings::Mode::Light:
        return ThemeMode::light;
    case ThemeSettings::Mode::Dark:
        return ThemeMode::dark;
    case ThemeSettings::Mode::System:
        break;
    }
    return ThemeMode::system;
}
} // namespace

ThemeSettings::ThemeSettings(ThemeController *controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
{
    connect(controller, &ThemeController::stateChanged, this, &ThemeSettings::modeChanged);
}

ThemeSettings::Mode ThemeSettings::mode() const
{
    if (!m_controller)
        return Mode::System;
    switch (m_controller->state()) {
    case ThemeMode::light:
        return Mode::Light;
    case ThemeMode::dark:
        return Mode::Dark;
    case ThemeMode::system:
        break;
    }
    return Mode::System;
}

void ThemeSettings::setMode(Mode mode)
{
    if (m_controller)
        m_controller->send(SetTheme{toCore(mode)});
}

QString ThemeSettings::label(Mode mode) const
{
    return themeModeName(toCore(mode)).toUpper();
}

} // namespace tessary::ui
