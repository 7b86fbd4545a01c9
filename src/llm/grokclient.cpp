/*
 * Writes chat requests as JSON and reads the JSON replies back into LlmResponse records. A request
 * body asks for a streamed reply or a whole one; a whole reply goes through parseResponse, and
 * each streamed piece through parseStreamChunk, which keeps nothing from one call to the next.
 * Both readers take only the first choice and return it at index 0. A creation time of the wrong
 * type or size, or an empty list of choices, ends the reading with RecordFormatError.
 */
#include "grokclient.h"

#include "model/recordjson.h"
#include "nativewire.h"
#include "replyreading.h"

#include <QDateTime>
#include <QTimeZone>

namespace tessary {

using namespace reading;

namespace {

// "created" in seconds, as the local date-time it names.
std::optional<DateTime> createdOf(const Json &json)
{
    const Json &created = member(json, "created");
    if (created.is_null())
        return std::nullopt;
    if (!created.is_number_integer())
        throw RecordFormatError(QStringLiteral("created: expected an integer, got %1").arg(QLatin1String(created.type_name())));
    // This is 100 million days either side of the epoch, counted in milliseconds.
    constexpr qint64 maxMillis = 8'640'000'000'000'000LL;
    const qint64 seconds = created.get<qint64>();
    // The limit is divided instead of multiplying the input, so the test itself cannot overflow
    // and the later seconds * 1000 stays in range.
    if (seconds > maxMillis / 1000 || seconds < -maxMillis / 1000)
        throw RecordFormatError(QStringLiteral("created: %1 is out of range").arg(seconds));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(seconds * 1000, QTimeZone::systemTimeZone());
    // The local clock reading is relabelled as UTC without shifting it, so the result counts
    // wall-clock microseconds and not the instant. With the system at UTC+2, created = 0 reads
    // 02:00 and gives 7,200,000,000.
    const QDateTime wallClock(local.date(), local.time(), QTimeZone::utc());
    return DateTime{wallClock.toMSecsSinceEpoch() * 1000, false};
}

} // namespace

Json GrokClient::buildRequestBody(const LlmRequest &request) const
{
    Json body = Json::object();
    body["model"] = jsonOf(model());
    Json messages = Json::array();
    for (const auto &message : request.messages)
        messages.push_back(standardMessage(message));
    body["messages"] = std::move(messages);
    // Without tools the key is left out altogether, not sent as an empty list.
    if (!request.tools.empty())
        body["tools"] = nativewire::openAiTools(request.tools);
    if (const auto &options = request.options) {
        body["stream"] = options->stream;
        body["temperature"] = options->temperature;
        body["top_p"] = options->topP;
        body["max_tokens"] = options->maxTokens;
    } else {
        // With no options the reply is streamed, and the sampling fields and token limit are not
        // sent.
        body["stream"] = true;
    }
    // The API refuses a tool choice that names no function.
    if (request.toolChoiceName) {
        Json function = Json::object();
        function["name"] = toStd(*request.toolChoiceName);
        Json choice = Json::object();
        choice["type"] = "function";
        choice["function"] = std::move(function);
        body["tool_choice"] = std::move(choice);
    }
    // Runs last, over the finished body, because the steps above assign values without checking
    // them for null.
    removeNullMembers(body);
    return body;
}

LlmResponse GrokClient::parseResponse(const Json &json) const
{
    LlmResponse response;
    response.id = text(json, "id");
    response.model = text(json, "model");
    response.created = createdOf(json);
    ChatMessage message;
    std::optional<QString> finishReason;
    // Null choices are tolerated and still yield one choice with a default message, while a list
    // that is present but empty is an error.
    if (const Json *choices = arrayOrNull(member(json, "choices"), "choices")) {
        if (choices->empty())
            throw RecordFormatError(QStringLiteral("choices: the list is empty"));
        const Json &first = choices->front();
        const Json &whole = member(first, "message");
        message.role = role(text(whole, "role"));
        message.content = text(whole, "content");
        message.name = text(whole, "name");
        message.toolCalls = toolCalls(member(whole, "tool_calls"));
        finishReason = text(first, "finish_reason");
    }
    response.choices = std::vector<LlmChoice>{LlmChoice{std::move(message), 0, finishReason}};
    if (const Json &usage = member(json, "usage"); !usage.is_null()) {
        response.usage = LlmUsage{strictInteger(member(usage, "prompt_tokens"), "prompt_tokens"),
                                  strictInteger(member(usage, "completion_tokens"), "completion_tokens"),
                                  strictInteger(member(usage, "total_tokens"), "total_tokens"), std::nullopt, std::nullopt};
    }
    return response;
}

LlmResponse GrokClient::parseStreamChunk(const Json &json) const
{
    LlmResponse response;
    response.id = text(json, "id");
    response.model = text(json, "model");
    response.created = createdOf(json);
    response.isDelta = true;
    ChatMessage message;
    // Set to an empty string, not left unset, so a chunk that carries only a role or tool calls
    // still has content to append.
    message.content = QString();
    std::optional<QString> finishReason;
    if (const Json *choices = arrayOrNull(member(json, "choices"), "choices")) {
        if (choices->empty())
            throw RecordFormatError(QStringLiteral("choices: the list is empty"));
        const Json &first = choices->front();
        const Json &delta = member(first, "delta");
        const Json &whole = member(first, "message");
        // A reply that was not streamed holds the whole message instead of a delta.
        const bool isWhole = delta.is_null() && !whole.is_null();
        const Json &source = isWhole ? whole : delta;
        message.content = text(source, "content").value_or(QString());
        // A delta may leave the role out; the message then keeps its default one.
        if (const Json &roleValue = member(source, "role"); !roleValue.is_null())
            message.role = role(text(roleValue));
        finishReason = text(first, "finish_reason");
        // False tells the reader that the content is the full text and not a piece to append.
        response.isDelta = !isWhole;
        LlmChoice choice{std::move(message), 0, finishReason};
        // Calls arrive whole, in one chunk.
        choice.toolCallPieces = nativewire::toolCallPieces(member(source, "tool_calls"), isWhole);
        choice.reasoning = nativewire::reasoningOf(source);
        response.choices = std::vector<LlmChoice>{std::move(choice)};
        return response;
    }
    // Reached only when the chunk has no choices: the caller still gets one choice, with empty
    // content and isDelta true.
    response.choices = std::vector<LlmChoice>{LlmChoice{std::move(message), 0, finishReason}};
    return response;
}

} // namespace tessary
