/*
 * Turns a chat request into the JSON body of OpenAI-style services and turns their replies, whole
 * or streamed, into LlmResponse records. A streamed frame first goes through an event-driven
 * reader that fills the choices directly; when that reader gives up, sees no choices or meets a
 * choice without a delta, its partial results are dropped and LlmClient reads the same frame
 * afresh. A field added to parseStreamChunk therefore also has to be read, or refused, by the
 * event reader. The methods are const and the event reader lives for one frame, so nothing is
 * carried between frames.
 */
#include "openaiclient.h"

#include "model/recordjson.h"
#include "nativewire.h"
#include "replyreading.h"

namespace tessary {

using namespace reading;

namespace {

// Reads an OpenAI-style delta chunk ({"id", "object", "model", "choices": [{"delta":
// {"content"}, "finish_reason"}]}) as the parser reports it, without building the document.
// Gives up (returns false) on anything whose reading it is not sure of, which then goes the
// full way: tool calls, whole messages, choices without a delta, unexpected types, deep nesting,
// malformed text.
class DeltaChunkHandler final : public nlohmann::json_sax<Json>
{
public:
    // The kind of the innermost open container. Whatever is nested in an Ignored container is
    // Ignored too, so a "content" or "id" deep inside some other member cannot be taken for a
    // delta's or the chunk's own.
    enum class Where { Top, Choices, Choice, Delta, Ignored };

    // Results.
    std::optional<QString> id, object, model;
    std::vector<LlmChoice> choices;
    bool sawChoices = false;
    bool endsReply = false;

    bool null() override { return scalar(nullptr); }
    bool boolean(bool) override { return scalar(nullptr, false); }
    bool number_integer(number_integer_t) override { return scalar(nullptr, false); }
    bool number_unsigned(number_unsigned_t) override { return scalar(nullptr, false); }
    bool number_float(number_float_t, const string_t &) override { return scalar(nullptr, false); }
    bool string(string_t &value) override { return scalar(&value); }
    bool binary(binary_t &) override { return false; }
    bool key(string_t &name) override
    {
        // One key is enough although containers nest: the parser reports a key before each object
        // member, so after a nested object closes, the next member brings its own key before this
        // one is consulted.
        m_key = std::move(name);
        return true;
    }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse report failure instead of throwing, which leads malformed
    // text to the full reading.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    static constexpr std::size_t maxDepth = 32;

    // With nothing open, a bare top-level scalar falls under Ignored and is accepted; the frame is
    // still refused later because no choices were seen.
    Where where() const { return m_stack.empty() ? Where::Ignored : m_stack.back(); }

    bool open(bool isObject)
    {
        // The stack takes 32 open containers; the 33rd makes the reader give up.
        if (m_stack.size() >= maxDepth)
            return false;
        Where next = Where::Ignored;
        if (m_stack.empty()) {
            if (!isObject)
                return false;
            next = Where::Top;
        } else {
            switch (where()) {
            case Where::Top:
                if (m_key == "choices") {
                    // A second "choices" would add its elements to those of the first, whereas a
                    // built document holds one value per key, so the reader gives up.
                    if (isObject || sawChoices)
                        return false;
                    sawChoices = true;
                    next = Where::Choices;
                }
                break;
            case Where::Choices:
                if (!isObject)
                    return false;
                // The entry is made when its object opens, so members can be written to
                // choices.back() in whatever order they arrive.
                choices.emplace_back();
                choices.back().message = ChatMessage{};
                choices.back().message->role = MessageRole::assistant; // unless the choice names one
                m_hasDelta.push_back(false);
                next = Where::Choice;
                break;
            case Where::Choice:
                if (m_key == "message")
                    return false;
                if (m_key == "delta") {
                    if (!isObject)
                        return false;
                    m_hasDelta.back() = true;
                    next = Where::Delta;
                }
                break;
            case Where::Delta:
                // These hold no plain text when they are containers; call pieces in particular are
                // left to nativewire::toolCallPieces on the full way.
                if (m_key == "tool_calls" || m_key == "reasoning_content" || m_key == "reasoning")
                    return false;
                break;
            case Where::Ignored:
                break;
            }
        }
        m_stack.push_back(next);
        return true;
    }

    bool close()
    {
        // Needs no check for an empty stack: the parser reports an end only after the matching
        // start, and open() pushes before it accepts a start.
        m_stack.pop_back();
        return true;
    }

    // A value other than a container: `text` is the string, or null for JSON null (`isNull`) and
    // any other scalar.
    bool scalar(string_t *text, bool isNull = true)
    {
        // Stores a string, clears the slot on null and refuses other scalars: "id": null leaves no
        // id, while "id": 7 sends the frame the full way.
        auto textOrNull = [&](std::optional<QString> &slot) {
            if (text)
                slot = QString::fromStdString(*text);
            else if (isNull)
                slot.reset();
            else
                return false;
            return true;
        };
        switch (where()) {
        case Where::Top:
            if (m_key == "id")
                return textOrNull(id);
            if (m_key == "object")
                return textOrNull(object);
            if (m_key == "model")
                return textOrNull(model);
            // A "choices" that is a scalar, null included, is refused; other top-level scalars are
            // skipped.
            return m_key != "choices";
        case Where::Choices:
            return false;
        case Where::Choice: {
            // The role comes from the choice itself, as in parseStreamChunk; a "role" inside the
            // delta is skipped by both readings.
            if (m_key == "role") {
                std::optional<QString> name;
                if (!textOrNull(name))
                    return false;
                choices.back().message->role = role(name);
                return true;
            }
            if (m_key == "finish_reason") {
                std::optional<QString> reason;
                if (!textOrNull(reason))
                    return false;
                // Once one choice has given a reason the reply ends, even if a later choice in the
                // same chunk has a null reason.
                endsReply = endsReply || reason.has_value();
                choices.back().finishReason = std::move(reason);
                return true;
            }
            if (m_key == "delta")
                return false;
            // A null "message" beside a delta says nothing and is let through; any other scalar is
            // refused.
            if (m_key == "message")
                return isNull && !text;
            return true;
        }
        case Where::Delta:
            if (m_key == "content")
                return textOrNull(choices.back().message->content);
            // A null "tool_calls" carries no calls, so such a delta can still be read here.
            if (m_key == "tool_calls")
                return isNull && !text;
            if (m_key == "reasoning_content" || m_key == "reasoning") {
                // The first of the two that holds text, as nativewire::reasoningOf reads it.
                if (text && !text->empty() && !choices.back().reasoning)
                    choices.back().reasoning = QString::fromStdString(*text);
                return text || isNull;
            }
            return true;
        case Where::Ignored:
            return true;
        }
        return true;
    }

public:
    // Every choice held a delta.
    bool everyChoiceIsDelta() const { return std::all_of(m_hasDelta.begin(), m_hasDelta.end(), [](bool has) { return has; }); }

private:
    std::vector<Where> m_stack;
    // Parallel to `choices`: open() adds to both together, and the last entry belongs to the
    // choice being read.
    std::vector<bool> m_hasDelta;
    std::string m_key;
};

} // namespace

// Builds the body from the arguments alone, so another client can call it with its own model and
// image form. "tools" is left out when there are none, and without options no limits or sampling
// values are written.
Json OpenAiClient::openAiStyleBody(const std::optional<QString> &model, const LlmRequest &request,
                                   attachmentwire::ImageForm images)
{
    Json body = Json::object();
    body["model"] = jsonOf(model);
    Json messages = Json::array();
    for (const auto &message : request.messages)
        messages.push_back(standardMessage(message, images));
    body["messages"] = std::move(messages);
    if (!request.tools.empty())
        body["tools"] = nativewire::openAiTools(request.tools);
    if (const auto &options = request.options) {
        body["max_tokens"] = options->maxTokens;
        body["temperature"] = options->temperature;
        body["top_p"] = options->topP;
        // Written whenever options are given, as an empty array when there are no stop texts;
        // being an array and not null, it is not a null member to be removed below.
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

// The callback reads one element of "choices". A choice whose "message" is absent or null keeps no
// message but still gets its finish reason.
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

// Reads a chunk from its built document. It throws RecordFormatError when "choices" is absent or
// null, treats an empty list apart, and otherwise decides once for the chunk whether it is a
// delta.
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
        // Neither choices nor usage: the reader of the record gets a notice as assistant text
        // instead of an empty record.
        ChatMessage message;
        message.role = MessageRole::assistant;
        message.content = QStringLiteral("Something went wrong!");
        response.choices = std::vector<LlmChoice>{LlmChoice{message, std::nullopt, std::nullopt}};
        return response;
    }
    // One choice without a delta makes the whole chunk be read through "message", because isDelta
    // holds for the record and not per choice. With one delta and one message, the delta's choice
    // thus gets no content.
    bool everyDelta = true;
    for (const auto &element : *choices) {
        requireObject(element, "choice");
        everyDelta = everyDelta && !member(element, "delta").is_null();
    }
    std::vector<LlmChoice> list;
    for (const auto &element : *choices) {
        ChatMessage message;
        if (everyDelta) {
            // The dereference relies on the pass above, which found a non-null delta in each
            // choice.
            const Json &delta = *objectOrNull(member(element, "delta"), "delta");
            message.content = text(delta, "content");
            message.role = role(text(element, "role"));
            message.toolCalls = toolCalls(member(delta, "tool_calls"));
            LlmChoice choice{std::move(message), std::nullopt, text(element, "finish_reason")};
            // false keeps the index the service sent, by which ReplyAssembly joins fragments from
            // different chunks.
            choice.toolCallPieces = nativewire::toolCallPieces(member(delta, "tool_calls"), false);
            choice.reasoning = nativewire::reasoningOf(delta);
            list.push_back(std::move(choice));
        } else {
            const Json *whole = objectOrNull(member(element, "message"), "message");
            message.content = whole ? text(*whole, "content") : std::nullopt;
            message.role = role(whole ? text(*whole, "role") : std::nullopt);
            LlmChoice choice{std::move(message), std::nullopt, text(element, "finish_reason")};
            if (whole) {
                // true numbers the calls by position, so two whole calls without an index become 0
                // and 1 and stay apart when assembled.
                choice.toolCallPieces = nativewire::toolCallPieces(member(*whole, "tool_calls"), true);
                choice.reasoning = nativewire::reasoningOf(*whole);
            }
            list.push_back(std::move(choice));
        }
    }
    response.choices = std::move(list);
    // Tells ReplyAssembly whether to append this content or to replace what it has.
    response.isDelta = everyDelta;
    return response;
}

StreamFrameReading OpenAiClient::readStreamFrame(const StreamFrame &frame) const
{
    DeltaChunkHandler handler;
    const char *begin = frame.data.constData();
    // The last argument asks for strict parsing: text left over after the JSON value makes the
    // reading fail.
    const bool read = Json::sax_parse(begin, begin + frame.data.size(), &handler, nlohmann::detail::input_format_t::json, true);
    // An object such as {"error": ...} parses well but has no choices, so it goes the full way. An
    // empty "choices" passes, since no entry lacks a delta.
    if (!read || !handler.sawChoices || !handler.everyChoiceIsDelta())
        return LlmClient::readStreamFrame(frame);
    StreamFrameReading reading;
    reading.endsReply = handler.endsReply;
    if (handler.choices.empty())
        return reading; // content-filter results or usage: no text
    LlmResponse response;
    response.id = std::move(handler.id);
    response.object = std::move(handler.object);
    response.model = std::move(handler.model);
    response.choices = std::move(handler.choices);
    response.isDelta = true;
    reading.record = std::move(response);
    return reading;
}

} // namespace tessary
