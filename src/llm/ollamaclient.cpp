#include "ollamaclient.h"

#include "model/recordjson.h"
#include "replyreading.h"

namespace tessary {

using namespace reading;

Json OllamaClient::buildRequestBody(const LlmRequest &request) const
{
    Json body = Json::object();
    body["model"] = jsonOf(model());
    Json messages = Json::array();
    for (const auto &message : request.messages) {
        Json object = standardMessage(message);
        removeNullMembers(object);
        messages.push_back(std::move(object));
    }
    body["messages"] = std::move(messages);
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
    message.content = text(member(json, "message"), "content");
    if (!message.content)
        message.content = text(json, "response");
    response.choices = std::vector<LlmChoice>{LlmChoice{std::move(message), 0, std::nullopt}};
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
