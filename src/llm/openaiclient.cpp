#include "openaiclient.h"

#include "deltachunkreader.h"
#include "model/recordjson.h"
#include "replyreading.h"

namespace tessary {

using namespace reading;

Json OpenAiClient::openAiStyleBody(const std::optional<QString> &model, const LlmRequest &request)
{
    Json body = Json::object();
    body["model"] = jsonOf(model);
    Json messages = Json::array();
    for (const auto &message : request.messages)
        messages.push_back(standardMessage(message));
    body["messages"] = std::move(messages);
    if (const auto &options = request.options) {
        body["max_tokens"] = options->maxTokens;
        body["temperature"] = options->temperature;
        body["top_p"] = options->topP;
        Json stop = Json::array();
        for (const auto &text : options->stop)
            stop.push_back(toStd(text));
        body["stop"] = std::move(stop);
        body["stream"] = options->stream;
    } else {
        body["stream"] = true; // a chat turn reads its answer as it is written
    }
    removeNullMembers(body);
    return body;
}

Json OpenAiClient::buildRequestBody(const LlmRequest &request) const
{
    return openAiStyleBody(model(), request);
}

LlmResponse OpenAiClient::parseResponse(const Json &json) const
{
    return readChatCompletion(json, [](const Json &element) {
        LlmChoice choice;
        if (const Json *message = objectOrNull(member(element, "message"), "message")) {
            ChatMessage parsed;
            parsed.role = role(text(*message, "role"));
            parsed.content = text(*message, "content");
            parsed.name = text(*message, "name");
            parsed.toolCalls = toolCalls(member(*message, "tool_calls"));
            parsed.toolCallId = text(*message, "tool_call_id");
            choice.message = std::move(parsed);
        }
        choice.finishReason = text(element, "finish_reason");
        return choice;
    });
}

LlmResponse OpenAiClient::parseStreamChunk(const Json &json) const
{
    const Json *choices = arrayOrNull(member(json, "choices"), "choices");
    if (!choices)
        throw RecordFormatError(QStringLiteral("a stream chunk without \"choices\""));
    LlmResponse response;
    response.id = text(json, "id");
    response.object = text(json, "object");
    response.model = text(json, "model");
    if (choices->empty()) {
        if (const Json &usage = member(json, "usage"); !usage.is_null()) {
            // The closing usage chunk of a stream: token counts, nothing to show.
            response.choices = std::vector<LlmChoice>{};
            response.usage = LlmUsage{integer(member(usage, "prompt_tokens")), integer(member(usage, "completion_tokens")),
                                      integer(member(usage, "total_tokens")), std::nullopt, std::nullopt};
            response.isDelta = true;
            return response;
        }
        ChatMessage message;
        message.role = MessageRole::assistant;
        message.content = QStringLiteral("Something went wrong!");
        response.choices = std::vector<LlmChoice>{LlmChoice{message, std::nullopt, std::nullopt}};
        return response;
    }
    bool everyDelta = true;
    for (const auto &element : *choices) {
        requireObject(element, "choice");
        everyDelta = everyDelta && !member(element, "delta").is_null();
    }
    std::vector<LlmChoice> list;
    for (const auto &element : *choices) {
        ChatMessage message;
        if (everyDelta) {
            const Json &delta = *objectOrNull(member(element, "delta"), "delta");
            message.content = text(delta, "content");
            message.role = role(text(element, "role"));
            message.toolCalls = toolCalls(member(delta, "tool_calls"));
        } else {
            const Json *whole = objectOrNull(member(element, "message"), "message");
            message.content = whole ? text(*whole, "content") : std::nullopt;
            message.role = role(whole ? text(*whole, "role") : std::nullopt);
        }
        list.push_back(LlmChoice{std::move(message), std::nullopt, std::nullopt});
    }
    response.choices = std::move(list);
    response.isDelta = everyDelta;
    return response;
}

std::optional<LlmResponse> OpenAiClient::readStreamFrame(const StreamFrame &frame) const
{
    if (auto record = readDeltaChunk(frame.data, &m_deltaMemo))
        return record;
    return LlmClient::readStreamFrame(frame);
}

} // namespace tessary
