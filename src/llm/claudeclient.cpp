#include "claudeclient.h"

#include "model/recordjson.h"
#include "nativewire.h"
#include "replyreading.h"

namespace tessary {

using namespace reading;

namespace {

// A message's "content": the text blocks joined with line feeds (a block without text gives
// "null"), or the member's text form when it is not a list.
std::optional<QString> contentOf(const Json &message)
{
    const Json &content = member(message, "content");
    if (!content.is_array())
        return text(content);
    QStringList parts;
    for (const auto &block : content)
        parts.append(textForm(member(block, "text")));
    return parts.join(QLatin1Char('\n'));
}

// The text blocks of a message's "content" joined with line feeds: what a streamed chat turn
// shows of a whole message that also holds calls or reasoning (read by wholeBlocksOf).
QString textBlocksOf(const Json &message)
{
    QStringList parts;
    for (const auto &block : member(message, "content")) {
        if (text(block, "type") == QLatin1String("text"))
            parts.append(text(block, "text").value_or(QString()));
    }
    return parts.join(QLatin1Char('\n'));
}

// The calls and reasoning of a whole message's content blocks, into `choice`.
void wholeBlocksOf(const Json &message, LlmChoice &choice)
{
    const Json &content = member(message, "content");
    if (!content.is_array())
        return;
    qint64 index = 0;
    for (const auto &block : content) {
        const std::optional<QString> type = text(block, "type");
        if (type == QLatin1String("tool_use")) {
            const Json &input = member(block, "input");
            choice.toolCallPieces.push_back({index, text(block, "id"), text(block, "name"),
                                             input.is_null() ? QStringLiteral("{}") : compactJson(input)});
        } else if (type == QLatin1String("thinking")) {
            choice.reasoning = choice.reasoning.value_or(QString()) + text(block, "thinking").value_or(QString());
            if (const auto signature = text(block, "signature"))
                choice.reasoningSignature = signature;
        } else if (type == QLatin1String("redacted_thinking")) {
            choice.redactedReasoning = text(block, "data").value_or(QString());
        }
        ++index;
    }
}

// The HTTP status each documented error type stands for.
int statusOfErrorType(const QString &type)
{
    static const QHash<QString, int> statuses{
        {QStringLiteral("invalid_request_error"), 400}, {QStringLiteral("authentication_error"), 401},
        {QStringLiteral("permission_error"), 403},      {QStringLiteral("not_found_error"), 404},
        {QStringLiteral("request_too_large"), 413},     {QStringLiteral("rate_limit_error"), 429},
        {QStringLiteral("api_error"), 500},             {QStringLiteral("overloaded_error"), 529},
    };
    return statuses.value(type, 500);
}

} // namespace

Json ClaudeClient::buildRequestBody(const LlmRequest &request) const
{
    Json body = Json::object();
    body["model"] = jsonOf(model());
    // The API requires a token limit; a chat turn gets a generous one, and room for the
    // thinking budget, which counts against it.
    const int thinking = request.thinkingBudget.value_or(0);
    body["max_tokens"] = request.options ? request.options->maxTokens : 4096 + thinking;
    Json messages = Json::array();
    QStringList system;
    const bool native = request.nativeTools;
    for (const auto &message : request.messages) {
        if (message.role == MessageRole::system) {
            system.append(message.content.value_or(QStringLiteral("null")));
            continue;
        }
        if (native)
            continue; // written below, with calls and results as content blocks
        Json object = Json::object();
        object["role"] = message.role ? Json(toStd(roleName(*message.role))) : Json(nullptr);
        object["content"] = attachmentwire::contentOf(message, attachmentwire::ImageForm::claudeBlocks);
        messages.push_back(std::move(object));
    }
    body["messages"] = native ? nativewire::claudeMessages(request.messages) : std::move(messages);
    if (!system.isEmpty())
        body["system"] = toStd(system.join(QLatin1Char('\n')));
    if (!request.tools.empty())
        body["tools"] = nativewire::claudeTools(request.tools);
    if (thinking > 0)
        body["thinking"] = {{"type", "enabled"}, {"budget_tokens", thinking}};
    // Current models refuse a body that sets both temperature and top_p; the temperature says
    // what the helper requests want.
    if (const auto &options = request.options)
        body["temperature"] = options->temperature;
    // Thinking refuses a changed top_k.
    if (thinking <= 0)
        body["top_k"] = 40;
    if (const auto &options = request.options) {
        Json stop = Json::array();
        for (const auto &text : options->stop)
            stop.push_back(toStd(text));
        body["stop_sequences"] = std::move(stop);
        body["stream"] = options->stream;
    } else {
        body["stream"] = true;
    }
    removeNullMembers(body);
    return body;
}

LlmResponse ClaudeClient::parseResponse(const Json &json) const
{
    LlmResponse response;
    response.id = text(json, "id");
    response.model = text(json, "model");
    ChatMessage message;
    message.role = role(text(json, "role"));
    message.content = contentOf(json);
    message.name = text(json, "name");
    LlmChoice choice{std::move(message), 0, text(json, "stop_reason")};
    wholeBlocksOf(json, choice);
    response.choices = std::vector<LlmChoice>{std::move(choice)};
    const Json &usage = member(json, "usage");
    response.usage = LlmUsage{std::nullopt, std::nullopt, std::nullopt, integer(member(usage, "input_tokens")),
                              integer(member(usage, "output_tokens"))};
    return response;
}

LlmResponse ClaudeClient::parseStreamChunk(const Json &json) const
{
    const std::optional<QString> type = text(json, "type");
    LlmResponse response;
    response.isDelta = true;
    ChatMessage message;
    std::optional<qint64> index = 0;
    std::optional<QString> finishReason;
    if (type == QLatin1String("message_start")) {
        const Json &started = member(json, "message");
        response.id = text(started, "id");
        response.model = text(started, "model");
        message.role = role(text(started, "role"));
    } else if (type == QLatin1String("content_block_delta")) {
        const Json &delta = member(json, "delta");
        message.content = text(delta, "text");
        index = integer(member(json, "index")).value_or(0);
        const std::optional<QString> deltaType = text(delta, "type");
        LlmChoice choice{std::move(message), index, std::nullopt};
        if (deltaType == QLatin1String("input_json_delta")) {
            choice.toolCallPieces.push_back({index, std::nullopt, std::nullopt, text(delta, "partial_json").value_or(QString())});
        } else if (deltaType == QLatin1String("thinking_delta")) {
            choice.reasoning = text(delta, "thinking");
        } else if (deltaType == QLatin1String("signature_delta")) {
            choice.reasoningSignature = text(delta, "signature");
        }
        response.choices = std::vector<LlmChoice>{std::move(choice)};
        return response;
    } else if (type == QLatin1String("content_block_start")) {
        // A tool call names itself when its block starts; its input follows in pieces. A
        // redacted thinking block arrives whole.
        const Json &block = member(json, "content_block");
        index = integer(member(json, "index")).value_or(0);
        const std::optional<QString> blockType = text(block, "type");
        LlmChoice choice{std::move(message), index, std::nullopt};
        if (blockType == QLatin1String("tool_use")) {
            choice.toolCallPieces.push_back({index, text(block, "id"), text(block, "name"), QString()});
        } else if (blockType == QLatin1String("redacted_thinking")) {
            choice.redactedReasoning = text(block, "data").value_or(QString());
        } else if (blockType == QLatin1String("thinking")) {
            choice.reasoning = text(block, "thinking");
        } else if (blockType == QLatin1String("text")) {
            choice.message->content = text(block, "text");
            if (choice.message->content && choice.message->content->isEmpty())
                choice.message->content.reset();
        }
        response.choices = std::vector<LlmChoice>{std::move(choice)};
        return response;
    } else if (type == QLatin1String("message_delta")) {
        // The stop reason and the output token count arrive here, after the last text.
        finishReason = text(member(json, "delta"), "stop_reason");
        if (const Json &usage = member(json, "usage"); !usage.is_null()) {
            response.usage = LlmUsage{std::nullopt, std::nullopt, std::nullopt, integer(member(usage, "input_tokens")),
                                      integer(member(usage, "output_tokens"))};
        }
    } else if (type == QLatin1String("message_stop") && !member(json, "message").is_null()) {
        // A closing event that repeats the whole message replaces what was assembled.
        const Json &whole = member(json, "message");
        response.id = text(whole, "id");
        response.model = text(whole, "model");
        message.role = role(text(whole, "role"));
        message.content = contentOf(whole);
        finishReason = text(whole, "stop_reason");
        const Json &usage = member(whole, "usage");
        response.usage = LlmUsage{std::nullopt, std::nullopt, std::nullopt, integer(member(usage, "input_tokens")),
                                  integer(member(usage, "output_tokens"))};
        response.isDelta = false;
    } else if (type == QLatin1String("message")) {
        // The reply was not streamed: one whole message.
        response = parseResponse(json);
        response.isDelta = false;
        LlmChoice &choice = response.choices->front();
        if (member(json, "content").is_array() && (!choice.toolCallPieces.empty() || choice.reasoning || choice.redactedReasoning))
            choice.message->content = textBlocksOf(json);
        return response;
    } else {
        message.content = text(json, "content");
    }
    response.choices = std::vector<LlmChoice>{LlmChoice{std::move(message), index, finishReason}};
    return response;
}

StreamFrameReading ClaudeClient::readStreamFrame(const StreamFrame &frame) const
{
    const Json json = readFrameJson(frame.data);
    const std::optional<QString> type = text(json, "type");
    if (frame.event == "ping" || type == QLatin1String("ping"))
        return {}; // keep-alive
    if (frame.event == "error" || type == QLatin1String("error")) {
        const Json &error = member(json, "error");
        const QString errorType = text(error, "type").value_or(QStringLiteral("error"));
        const QString message = text(error, "message").value_or(errorType);
        throw LLMException(QStringLiteral("provider_error"), statusOfErrorType(errorType), message);
    }
    // "message_stop" closes a stream (nothing follows it, though the connection may stay open);
    // a "message" is a reply that was not streamed.
    const bool ends = type == QLatin1String("message_stop") || type == QLatin1String("message");
    return {parseStreamChunk(json), ends, ends};
}

} // namespace tessary
