#include "llmconfig.h"

#include "model/recordjson.h"

namespace tessary {

QString toolCallingName(ToolCalling mode)
{
    return mode == ToolCalling::native ? QStringLiteral("native") : QStringLiteral("prompt");
}

std::optional<ToolCalling> toolCallingFromName(const QString &name)
{
    if (name == QLatin1String("native"))
        return ToolCalling::native;
    if (name == QLatin1String("prompt"))
        return ToolCalling::prompt;
    return std::nullopt;
}

Json LlmConfig::toJson() const
{
    Json json = Json::object();
    json["name"] = jsonOf(name);
    json["model"] = jsonOf(model);
    json["provider"] = jsonOf(provider);
    json["apiKey"] = jsonOf(apiKey);
    json["url"] = jsonOf(url);
    if (toolCalling)
        json["toolCalling"] = toStd(toolCallingName(*toolCalling));
    if (thinkingBudget)
        json["thinkingBudget"] = *thinkingBudget;
    return json;
}

LlmConfig LlmConfig::fromJson(const Json &object)
{
    requireObject(object, "LlmConfig");
    LlmConfig config;
    config.name = readTextField(object, "name");
    config.model = readTextField(object, "model");
    config.provider = readTextField(object, "provider");
    config.apiKey = readTextField(object, "apiKey");
    config.url = readTextField(object, "url");
    if (const auto mode = readTextField(object, "toolCalling"))
        config.toolCalling = toolCallingFromName(*mode);
    if (const auto budget = object.find("thinkingBudget"); budget != object.end() && budget->is_number_integer()) {
        const qint64 tokens = budget->get<qint64>();
        if (tokens >= 0 && tokens <= 1'000'000)
            config.thinkingBudget = int(tokens);
    }
    return config;
}

} // namespace tessary
