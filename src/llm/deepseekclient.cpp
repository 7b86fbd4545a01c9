#include "deepseekclient.h"

#include "nativewire.h"
#include "openaiclient.h"
#include "replyreading.h"

namespace tessary {

using namespace reading;

namespace {

// DeepSeek names a called function in "function_call" rather than a list of tool calls.
std::optional<std::vector<ToolCall>> functionCallOf(const Json &message)
{
    const Json &call = member(message, "function_call");
    if (call.is_null())
        return std::nullopt;
    ToolCall toolCall;
    toolCall.type = QStringLiteral("function");
    FunctionCall function;
    function.name = text(call, "name");
    function.arguments = text(call, "arguments");
    toolCall.function = std::move(function);
    return std::vector<ToolCall>{std::move(toolCall)};
}

} // namespace

Json DeepSeekClient::buildRequestBody(const LlmRequest &request) const
{
    Json body = OpenAiClient::openAiStyleBody(model(), request, attachmentwire::ImageForm::none);
    // Reasoning goes back only with a turn that called tools, which the thinking mode requires
    // there; anywhere else the service refuses it.
    Json &messages = body["messages"];
    for (size_t i = 0; i < request.messages.size(); ++i) {
        const ChatMessage &message = request.messages[i];
        if (!message.toolCalls || message.toolCalls->empty() || !message.metadata || !message.metadata->is_object())
            continue;
        const auto reasoning = message.metadata->find(nativewire::reasoningKey);
        if (reasoning != message.metadata->end() && reasoning->is_string())
            messages[i]["reasoning_content"] = *reasoning;
    }
    return body;
}

LlmResponse DeepSeekClient::parseResponse(const Json &json) const
{
    return readChatCompletion(json, [](const Json &element) {
        LlmChoice choice;
        if (const Json *message = objectOrNull(member(element, "message"), "message")) {
            ChatMessage parsed;
            parsed.role = role(text(*message, "role"));
            parsed.content = text(*message, "content");
            parsed.name = text(*message, "name");
            parsed.toolCalls = functionCallOf(*message);
            choice.message = std::move(parsed);
        }
        choice.index = integer(member(element, "index"));
        choice.finishReason = text(element, "finish_reason");
        return choice;
    });
}

LlmResponse DeepSeekClient::parseStreamChunk(const Json &json) const
{
    LlmResponse response;
    response.id = text(json, "id");
    response.object = text(json, "object");
    response.model = text(json, "model");
    response.isDelta = true;
    const Json *choices = arrayOrNull(member(json, "choices"), "choices");
    if (!choices)
        return response;
    std::vector<LlmChoice> list;
    for (const auto &element : *choices) {
        LlmChoice choice;
        // A streamed piece carries the text in "delta" (reasoning deltas carry "reasoning_content"
        // and no content); a delta may wrap it in "message"; a whole reply has "message" instead.
        const Json *source = nullptr;
        if (const Json *delta = objectOrNull(member(element, "delta"), "delta")) {
            const Json &wrapped = member(*delta, "message");
            source = wrapped.is_null() ? delta : objectOrNull(wrapped, "message");
        } else if ((source = objectOrNull(member(element, "message"), "message"))) {
            response.isDelta = false;
        }
        if (source) {
            ChatMessage message;
            if (const Json &roleValue = member(*source, "role"); !roleValue.is_null())
                message.role = role(text(roleValue));
            message.content = text(*source, "content");
            message.name = text(*source, "name");
            message.toolCalls = functionCallOf(*source);
            choice.message = std::move(message);
            choice.toolCallPieces = nativewire::toolCallPieces(member(*source, "tool_calls"), !response.isDelta);
            choice.reasoning = nativewire::reasoningOf(*source);
        }
        choice.index = strictInteger(member(element, "index"), "index");
        choice.finishReason = text(element, "finish_reason");
        list.push_back(std::move(choice));
    }
    response.choices = std::move(list);
    return response;
}

} // namespace tessary
