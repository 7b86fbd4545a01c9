#pragma once

// ThemeController: the persisted theme mode (system, light, dark) and its one event SetTheme.
// Its entry "ThemeController" is {"ThemeMode": name}; any other stored text restores system.

#include "base/json.h"
#include "base/statecontroller.h"

#include <QObject>
#include <QString>

namespace tessary {

// In a namespace of its own so the meta-object system, and through it QML, knows the values.
namespace themes {
Q_NAMESPACE
enum class ThemeMode { System, Light, Dark };
Q_ENUM_NS(ThemeMode)
} // namespace themes
using themes::ThemeMode;

QString themeModeName(ThemeMode mode);
// The first mode whose name equals `name`; none for any other text (names are lower case).
std::optional<ThemeMode> themeModeFromName(const QString &name);

Json themeModeToJson(ThemeMode mode);
// Never fails: a missing key, null or an unknown text gives system.
ThemeMode themeModeFromJson(const Json &object);

struct SetTheme
{
    ThemeMode themeMode = ThemeMode::System;
    QString toString() const; // "SetTheme { themeMode: dark }"
};

class ThemeController : public StateController<ThemeMode>
{
    Q_OBJECT
public:
    static constexpr char StorageKey[] = "ThemeController";

    // `store` is the installed store; creating a persisted controller without one is a
    // programming error.
    explicit ThemeController(StateStore *store, QObject *parent = nullptr);
};

} // namespace tessary
