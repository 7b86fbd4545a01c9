#include "conversation.h"

#include "recordjson.h"

namespace tessary {

namespace {

Json dateJson(const std::optional<DateTime> &value)
{
    return value ? Json(toStd(value->toIsoString())) : Json(nullptr);
}

std::optional<DateTime> readDate(const Json &object, const char *key)
{
    // A missing key or null reads as the text "null", which is no date.
    const auto it = object.find(key);
    const QString text = it == object.end() ? QStringLiteral("null") : textForm(*it);
    return DateTime::parse(text);
}

} // namespace

Json ConversationModel::toJson() const
{
    Json json = Json::object();
    json["name"] = jsonOf(name);
    json["provider"] = jsonOf(provider);
    json["model"] = jsonOf(model);
    json["url"] = jsonOf(url);
    removeNullMembers(json);
    return json;
}

ConversationModel ConversationModel::fromJson(const Json &object)
{
    requireObject(object, "ConversationModel");
    return ConversationModel{.name = readTextField(object, "name"),
                             .provider = readTextField(object, "provider"),
                             .model = readTextField(object, "model"),
                             .url = readTextField(object, "url")};
}

Json Conversation::toJson() const
{
    Json json = Json::object();
    json["_id"] = jsonOf(id);
    json["title"] = jsonOf(title);
    json["createdAt"] = dateJson(createdAt);
    json["updatedAt"] = dateJson(updatedAt);
    if (pinned)
        json["pinned"] = true;
    if (model)
        json["model"] = model->toJson();
    return json;
}

Conversation Conversation::fromJson(const Json &object)
{
    requireObject(object, "Conversation");
    Conversation conversation;
    conversation.id = readTextField(object, "_id");
    conversation.title = readTextField(object, "title");
    conversation.createdAt = readDate(object, "createdAt");
    conversation.updatedAt = readDate(object, "updatedAt");
    const auto pinned = object.find("pinned");
    conversation.pinned = pinned != object.end() && pinned->is_boolean() && pinned->get<bool>();
    if (const auto model = readObjectField(object, "model", "Conversation"))
        conversation.model = ConversationModel::fromJson(*model);
    return conversation;
}

} // namespace tessary
