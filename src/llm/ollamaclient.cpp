#include "ollamaclient.h"

#include "model/recordjson.h"
#include "nativewire.h"
#include "replyreading.h"

namespace tessary {

using namespace reading;

Json OllamaClient::buildRequestBody(const LlmRequest &request) const
{
    Json body = Json::object();
    body["model"] = jsonOf(model());
    Json messages = Json::array();
    for (size_t i = 0; i < request.messages.size(); ++i) {
        Json object = standardMessage(request.messages[i], attachmentwire::ImageForm::ollamaImages);
        removeNullMembers(object);
        if (request.nativeTools)
            nativewire::fitOllamaMessage(object, request.messages, i);
        messages.push_back(std::move(object));
    }
    body["messages"] = std::move(messages);
    if (!request.tools.empty())
        body["tools"] = nativewire::openAiTools(request.tools);
    if (request.thinkingBudget)
        body["think"] = *request.thinkingBudget > 0;
    Json options = Json::object();
    if (const auto &given = request.options) {
        body["stream"] = given->stream;
        options["temperature"] = given->temperature;
        options["top_p"] = given->topP;
        options["num_predict"] = given->maxTokens;
        options["stream"] = given->stream;
        removeNullMembers(options);
    } else {
        body["stream"] = true;
    }
    body["options"] = std::move(options);
    removeNullMembers(body);
    return body;
}

LlmResponse OllamaClient::parseResponse(const Json &json) const
{
    LlmResponse response;
    response.model = text(json, "model");
    const Json &whole = member(json, "message");
    ChatMessage message;
    message.role = role(text(whole, "role"));
    message.content = text(whole, "content");
    message.name = text(whole, "name");
    message.toolCalls = toolCalls(member(whole, "tool_calls"));
    response.choices = std::vector<LlmChoice>{LlmChoice{std::move(message), 0, std::nullopt}};
    return response;
}

LlmResponse OllamaClient::parseStreamChunk(const Json &json) const
{
    LlmResponse response;
    response.model = text(json, "model");
    // Chat lines carry their piece in "message"; generate lines in "response".
    ChatMessage message;
    const Json &chat = member(json, "message");
    message.content = text(chat, "content");
    if (!message.content)
        message.content = text(json, "response");
    LlmChoice choice{std::move(message), 0, text(json, "done_reason")};
    // Calls arrive whole, their arguments as an object; the reasoning of a thinking model in
    // "thinking".
    choice.toolCallPieces = nativewire::toolCallPieces(member(chat, "tool_calls"), false);
    if (const Json &thinking = member(chat, "thinking"); thinking.is_string() && !thinking.get_ref<const std::string &>().empty())
        choice.reasoning = toQString(thinking.get<std::string>());
    response.choices = std::vector<LlmChoice>{std::move(choice)};
    response.isDelta = true; // each line continues the reply; a whole reply is one line onto nothing
    return response;
}

StreamFrameReading OllamaClient::readStreamFrame(const StreamFrame &frame) const
{
    const Json json = readFrameJson(frame.data);
    // A failure after the reply has started arrives as a line of its own.
    if (const auto error = json.find("error"); error != json.end() && error->is_string())
        throw LLMException(QStringLiteral("provider_error"), 500, toQString(error->get<std::string>()));
    // The last line says "done": true; nothing follows it.
    const auto done = json.find("done");
    const bool ends = done != json.end() && done->is_boolean() && done->get<bool>();
    return {parseStreamChunk(json), ends, ends};
}

} // namespace tessary
