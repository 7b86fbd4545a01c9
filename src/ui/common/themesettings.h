#pragma once

// ThemeSettings: the ThemeController as QML sees it. The mode crosses as the core's enum, known
// to QML as ThemeMode; choosing one sends SetTheme, and the state coming back is what QML shows.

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
    Q_PROPERTY(tessary::themes::ThemeMode mode READ mode NOTIFY modeChanged)
public:
    explicit ThemeSettings(ThemeController *controller, QObject *parent = nullptr);

    ThemeMode mode() const;
    Q_INVOKABLE void setMode(tessary::themes::ThemeMode mode);
    // "SYSTEM", "LIGHT", "DARK": the labels of the appearance choices, in the user's language.
    Q_INVOKABLE QString label(tessary::themes::ThemeMode mode) const;

Q_SIGNALS:
    void modeChanged();

private:
    QPointer<ThemeController> m_controller;
};

// The core's theme modes in QML: ThemeMode.System, ThemeMode.Light, ThemeMode.Dark. (Qt 6.4's
// type registrar writes uncompilable code for QML_FOREIGN_NAMESPACE; a type of our own extended
// by the core's namespace gives QML the same names.)
class ThemeModeForeign : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ThemeMode)
    QML_UNCREATABLE("holds the theme modes")
    QML_EXTENDED_NAMESPACE(tessary::themes)
};

} // namespace tessary::ui
