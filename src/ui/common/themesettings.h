#pragma once

// ThemeSettings: the ThemeController as QML sees it. The mode crosses as an enum; choosing one
// sends SetTheme, and the state coming back is what QML shows.

#include "preferences/themecontroller.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tessary::ui {

class ThemeSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(Mode mode READ mode NOTIFY modeChanged)
public:
    // In the controller's order: system, light, dark.
    enum class Mode { System, Light, Dark };
    Q_ENUM(Mode)

    explicit ThemeSettings(ThemeController *controller, QObject *parent = nullptr);

    Mode mode() const;
    Q_INVOKABLE void setMode(tessary::ui::ThemeSettings::Mode mode);
    // "SYSTEM", "LIGHT", "DARK": the labels of the appearance choices.
    Q_INVOKABLE QString label(tessary::ui::ThemeSettings::Mode mode) const;

Q_SIGNALS:
    void modeChanged();

private:
    QPointer<ThemeController> m_controller;
};

} // namespace tessary::ui
