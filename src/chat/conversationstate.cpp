#include "conversationstate.h"

#include "model/recordjson.h"

#include <algorithm>

namespace tessary {

namespace {

// Identities compare as exact text, two empty values being equal.
QString identity(const std::optional<QString> &id)
{
    return id.value_or(QString());
}

} // namespace

Json ConversationState::toJson() const
{
    Json conversationsJson = Json::array();
    for (const Conversation &conversation : conversations)
        conversationsJson.push_back(conversation.toJson());
    Json messagesJson = Json::array();
    for (const ChatMessage &message : allMessages)
        messagesJson.push_back(message.toJson());
    Json json = Json::object();
    json["ConversationStateConversations"] = std::move(conversationsJson);
    json["ConversationStateAll"] = std::move(messagesJson);
    return json;
}

ConversationState ConversationState::fromJson(const Json &object)
{
    requireObject(object, "ConversationState");
    ConversationState state;
    if (const auto list = readArrayField(object, "ConversationStateConversations", "ConversationState")) {
        for (const Json &element : *list)
            state.conversations.append(Conversation::fromJson(element));
    }
    if (const auto list = readArrayField(object, "ConversationStateAll", "ConversationState")) {
        for (const Json &element : *list)
            state.allMessages.append(ChatMessage::fromJson(element));
    }
    return state;
}

qsizetype ConversationState::unpinnedCount() const
{
    return std::count_if(conversations.cbegin(), conversations.cend(), [](const Conversation &c) { return !c.pinned; });
}

QList<ChatMessage> ConversationState::messagesOf(const Conversation &conversation) const
{
    const QString id = identity(conversation.id);
    QList<ChatMessage> result;
    for (const ChatMessage &message : allMessages) {
        if (identity(message.conversation) == id)
            result.append(message);
    }
    return result;
}

} // namespace tessary
