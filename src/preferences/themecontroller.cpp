#include "themecontroller.h"

namespace tessary {

namespace {
constexpr ThemeMode AllModes[] = {ThemeMode::System, ThemeMode::Light, ThemeMode::Dark};
}

QString themeModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::System:
        return QStringLiteral("system");
    case ThemeMode::Light:
        return QStringLiteral("light");
    case ThemeMode::Dark:
        return QStringLiteral("dark");
    }
    return QStringLiteral("system");
}

std::optional<ThemeMode> themeModeFromName(const QString &name)
{
    for (ThemeMode mode : AllModes)
        if (themeModeName(mode) == name)
            return mode;
    return std::nullopt;
}

Json themeModeToJson(ThemeMode mode)
{
    Json object = Json::object();
    object["ThemeMode"] = toStd(themeModeName(mode));
    return object;
}

ThemeMode themeModeFromJson(const Json &object)
{
    if (!object.is_object() || !object.contains("ThemeMode") || object["ThemeMode"].is_null())
        return ThemeMode::System;
    return themeModeFromName(textForm(object["ThemeMode"])).value_or(ThemeMode::System);
}

QString SetTheme::toString() const
{
    return QStringLiteral("SetTheme { themeMode: %1 }").arg(themeModeName(themeMode));
}

ThemeController::ThemeController(StateStore *store, QObject *parent)
    : StateController<ThemeMode>(ThemeMode::System, parent)
{
    Q_ASSERT_X(store, "ThemeController", "created before the store was installed");
    on<SetTheme>([](SetTheme event, Emitter emit) -> QCoro::Task<> {
        emit(event.themeMode);
        co_return;
    });
    persistIn(store, QLatin1String(StorageKey), themeModeToJson, themeModeFromJson);
}

} // namespace tessary
