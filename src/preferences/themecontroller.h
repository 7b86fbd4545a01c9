#pragma once

// ThemeController: the persisted theme mode (system, light, dark) and its one event SetTheme.
// Its entry "ThemeController" is {"ThemeMode": name}; any other stored text restores system.

#include "base/json.h"
#include "base/statecontroller.h"

#include <QString>

namespace tessary {

enum class ThemeMode { system, light, dark };

QString themeModeName(ThemeMode mode);
// The first mode whose name equals `name`; none for any other text (names are lower case).
std::optional<ThemeMode> themeModeFromName(const QString &name);

Json themeModeToJson(ThemeMode mode);
// Never fails: a missing key, null or an unknown text gives system.
ThemeMode themeModeFromJson(const Json &object);

struct SetTheme
{
    ThemeMode themeMode = ThemeMode::system;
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
