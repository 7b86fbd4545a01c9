/*
 * Turns parsed reply values into typed fields and builds the message object for outgoing bodies.
 * Lookups go through member(), which answers a missing key with JSON null, so the typed readers
 * treat "absent" and "null" alike as none. A present value of the wrong kind throws
 * RecordFormatError in the checked readers, while integer() and role() fall back quietly.
 */
#include "replyreading.h"

#include "model/recordjson.h"

namespace tessary::reading {

const Json &member(const Json &object, const char *key)
{
    // One static null is shared by every miss, so a reference can be returned without an owner. A
    // hit refers into `object` and is valid only as long as that is.
    static const Json null;
    if (object.is_null())
        return null;
    if (!object.is_object())
        throw RecordFormatError(QStringLiteral("cannot read \"%1\" of a %2").arg(QLatin1String(key), QLatin1String(object.type_name())));
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::optional<QString> text(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    return textForm(value);
}

std::optional<qint64> integer(const Json &value)
{
    return parseInteger(value);
}

std::optional<qint64> strictInteger(const Json &value, const char *what)
{
    if (value.is_null())
        return std::nullopt;
    // Stricter than integer(): the string "12" is refused here, though integer() reads it as 12.
    if (!value.is_number_integer())
        throw RecordFormatError(QStringLiteral("%1: expected an integer, got %2").arg(QLatin1String(what), QLatin1String(value.type_name())));
    return value.get<qint64>();
}

MessageRole role(const std::optional<QString> &name)
{
    if (!name)
        return MessageRole::assistant;
    return roleFromName(*name).value_or(MessageRole::assistant);
}

const Json *objectOrNull(const Json &value, const char *what)
{
    if (value.is_null())
        return nullptr;
    if (!value.is_object())
        throw RecordFormatError(QStringLiteral("%1: expected a JSON object, got %2").arg(QLatin1String(what), QLatin1String(value.type_name())));
    // The pointer borrows from `value`, so the caller must keep that alive while using it.
    return &value;
}

const Json *arrayOrNull(const Json &value, const char *what)
{
    if (value.is_null())
        return nullptr;
    if (!value.is_array())
        throw RecordFormatError(QStringLiteral("%1: expected a JSON array, got %2").arg(QLatin1String(what), QLatin1String(value.type_name())));
    return &value;
}

std::optional<std::vector<ToolCall>> toolCalls(const Json &value)
{
    const Json *array = arrayOrNull(value, "tool_calls");
    // Null and an empty array stay distinct: null gives none, [] gives a list with no calls.
    if (!array)
        return std::nullopt;
    std::vector<ToolCall> calls;
    for (const auto &element : *array)
        calls.push_back(ToolCall::fromJson(element));
    return calls;
}

Json standardMessage(const ChatMessage &message, attachmentwire::ImageForm form)
{
    Json json = Json::object();
    json["role"] = message.role ? Json(toStd(roleName(*message.role))) : Json(nullptr);
    json["content"] = attachmentwire::contentOf(message, form);
    if (form == attachmentwire::ImageForm::ollamaImages)
        if (auto images = attachmentwire::ollamaImagesOf(message))
            json["images"] = std::move(*images);
    json["name"] = jsonOf(message.name);
    if (message.toolCalls && !message.toolCalls->empty()) {
        Json calls = Json::array();
        for (const auto &call : *message.toolCalls) {
            Json object = Json::object();
            object["id"] = jsonOf(call.id);
            object["type"] = jsonOf(call.type);
            // A call without a function still sends the key, with null as its value.
            object["function"] = call.function ? call.function->toJson() : Json(nullptr);
            calls.push_back(std::move(object));
        }
        json["tool_calls"] = std::move(calls);
    }
    if (message.toolCallId && !message.toolCallId->isEmpty())
        json["tool_call_id"] = toStd(*message.toolCallId);
    return json;
}

} // namespace tessary::reading
