#pragma once

// The reading conventions every provider's reply parser shares, and the message object that the
// OpenAI-style bodies send.

#include "attachmentwire.h"
#include "base/json.h"
#include "llmresponse.h"
#include "model/chatmessage.h"

#include <optional>
#include <vector>

namespace tessary::reading {

// `object`'s member `key`; null when the member is missing or `object` is null. Fails when
// `object` is anything but an object or null, the way a member access on it would.
const Json &member(const Json &object, const char *key);
// A value in its text form; none for null.
std::optional<QString> text(const Json &value);
inline std::optional<QString> text(const Json &object, const char *key) { return text(member(object, key)); }
// The text form parsed as a decimal integer (null gives none, "12" gives 12, 12.5 gives none).
std::optional<qint64> integer(const Json &value);
// A member that must be an integer or null.
std::optional<qint64> strictInteger(const Json &value, const char *what);
// The role whose name equals the text exactly; assistant otherwise.
MessageRole role(const std::optional<QString> &name);
// A member that must be an object or null (none).
const Json *objectOrNull(const Json &value, const char *what);
// A member that must be an array or null (none).
const Json *arrayOrNull(const Json &value, const char *what);
// An array of tool calls, each read with the ToolCall reader; none for null.
std::optional<std::vector<ToolCall>> toolCalls(const Json &value);

// An OpenAI-style whole reply: "id", "object" and "model", every element of "choices" read by
// `readChoice(element)` into an LlmChoice, and the three token counts of "usage".
template<typename ReadChoice>
LlmResponse readChatCompletion(const Json &json, ReadChoice readChoice)
{
    LlmResponse response;
    response.id = text(json, "id");
    response.object = text(json, "object");
    response.model = text(json, "model");
    if (const Json *choices = arrayOrNull(member(json, "choices"), "choices")) {
        std::vector<LlmChoice> list;
        for (const auto &element : *choices)
            list.push_back(readChoice(element));
        response.choices = std::move(list);
    }
    const Json &usage = member(json, "usage");
    response.usage = LlmUsage{integer(member(usage, "prompt_tokens")), integer(member(usage, "completion_tokens")),
                              integer(member(usage, "total_tokens")), std::nullopt, std::nullopt};
    return response;
}

// The message object of the OpenAI-style bodies: "role", "content", "name" always (null when
// absent), "tool_calls" when there are any, "tool_call_id" when not empty; attached files in
// the provider's `form` ("images" beside the content for Ollama).
Json standardMessage(const ChatMessage &message,
                     attachmentwire::ImageForm form = attachmentwire::ImageForm::imageUrlParts);

} // namespace tessary::reading
