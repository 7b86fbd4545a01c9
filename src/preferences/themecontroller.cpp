#include "themecontroller.h"

namespace tessary {

namespace {
constexpr ThemeMode AllModes[] = {ThemeMode::system, ThemeMode::light, ThemeMode::dark};
}

QString themeModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::system:
        return QStringLiteral("system");
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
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
        return ThemeMode::system;
    return themeModeFromName(textForm(object["ThemeMode"])).value_or(ThemeMode::system);
}

QString SetTheme::toString() const
{
    return QStringLiteral("SetTheme { themeMode: %1 }").arg(themeModeName(themeMode));
}

ThemeController::ThemeController(StateStore *store, QObject *parent)
    : StateController<ThemeMode>(ThemeMode::system, parent)
{
    Q_ASSERT_X(store, "ThemeController", "created before the store was installed");
    on<SetTheme>([](SetTheme event, Emitter emit) -> QCoro::Task<> {
        emit(event.themeMode);
        co_return;
    });
    persistIn(store, QLatin1String(StorageKey), themeModeToJson, themeModeFromJson);
}

} // namespace tessary
