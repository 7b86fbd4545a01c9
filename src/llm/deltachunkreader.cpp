#include "deltachunkreader.h"

#include "jsonscanner.h"
#include "replyreading.h"

#include <cstring>

namespace tessary {

namespace {

using namespace jsonscan;

// Reads a member at most once: a repeated one is left to the full parser, whose rule for it this
// reader does not copy.
struct Once
{
    unsigned seen = 0;
    bool first(unsigned bit)
    {
        if (seen & bit)
            return false;
        seen |= bit;
        return true;
    }
};

bool readDelta(Scanner &scanner, ChatMessage &message, StringToken &text)
{
    Once once;
    return scanner.members(2, [&](const StringToken &name) {
        if (name.is("content")) {
            if (!once.first(1))
                return false;
            if (!scanner.peek('"'))
                return scanner.optionalText(message.content);
            if (!scanner.string(text))
                return false;
            message.content = Scanner::decode(text);
            return true;
        }
        if (name.is("tool_calls")) {
            std::optional<QString> none; // tool calls are read the full way
            return once.first(2) && scanner.peek('n') && scanner.optionalText(none);
        }
        return !name.escaped && scanner.value(3);
    });
}

bool readChoice(Scanner &scanner, std::vector<LlmChoice> &choices, StringToken &text)
{
    if (!scanner.peek('{'))
        return false;
    ChatMessage message;
    std::optional<QString> roleName;
    bool hasDelta = false;
    Once once;
    const bool read = scanner.members(1, [&](const StringToken &name) {
        if (name.is("delta")) {
            hasDelta = true; // null or anything but an object is left to the full reading
            return once.first(1) && readDelta(scanner, message, text);
        }
        if (name.is("role"))
            return once.first(2) && scanner.optionalText(roleName);
        return !name.escaped && scanner.value(2);
    });
    if (!read || !hasDelta)
        return false;
    message.role = roleName ? reading::role(roleName) : MessageRole::assistant;
    choices.push_back(LlmChoice{std::move(message), std::nullopt, std::nullopt});
    return true;
}

// A chunk that matches the pattern outside its text: the pattern's record with this text.
std::optional<LlmResponse> readLikePattern(QByteArrayView json, const DeltaChunkMemo::Pattern &pattern)
{
    const QByteArrayView bytes(pattern.bytes);
    const qsizetype suffix = bytes.size() - pattern.textEnd;
    if (json.size() < pattern.textBegin + suffix || std::memcmp(json.data(), bytes.data(), size_t(pattern.textBegin)) != 0)
        return std::nullopt;
    Scanner scanner(json.sliced(pattern.textBegin - 1)); // from the opening quote
    StringToken text;
    if (!scanner.string(text))
        return std::nullopt;
    const qsizetype textEnd = text.end - json.data();
    if (json.size() - textEnd != suffix || std::memcmp(json.data() + textEnd, bytes.data() + pattern.textEnd, size_t(suffix)) != 0)
        return std::nullopt;
    LlmResponse record = pattern.record;
    record.choices->front().message->content = Scanner::decode(text);
    return record;
}

// Keeps a chunk of one choice with a text delta as the pattern for the next ones. When chunks
// keep differing elsewhere too (a field that changes every time), renewing it each time would
// only cost, so after a few misses in a row it is renewed once in a while.
void keepPattern(QByteArrayView json, const StringToken &text, const LlmResponse &record, DeltaChunkMemo::Pattern &pattern)
{
    constexpr int missesBeforeRarely = 4;
    constexpr int rarely = 64;
    if (pattern.misses >= missesBeforeRarely && pattern.misses % rarely != 0)
        return;
    pattern.bytes = json.toByteArray();
    pattern.textBegin = text.begin - json.data();
    pattern.textEnd = text.end - json.data();
    pattern.record = record;
}

} // namespace

std::optional<LlmResponse> readDeltaChunk(QByteArrayView json, DeltaChunkMemo *memo)
{
    if (memo && !memo->pattern.bytes.isEmpty()) {
        if (auto record = readLikePattern(json, memo->pattern)) {
            memo->pattern.misses = 0;
            return record;
        }
        ++memo->pattern.misses;
    }
    Scanner scanner(json);
    StringToken text;
    LlmResponse response;
    std::vector<LlmChoice> choices;
    Once once;
    auto entry = [memo](DeltaChunkMemo::Field field) { return memo ? &(*memo)[field] : nullptr; };
    const bool read = scanner.members(0, [&](const StringToken &name) {
        if (name.is("id"))
            return once.first(1) && scanner.optionalText(response.id, entry(DeltaChunkMemo::Id));
        if (name.is("object"))
            return once.first(2) && scanner.optionalText(response.object, entry(DeltaChunkMemo::Object));
        if (name.is("model"))
            return once.first(4) && scanner.optionalText(response.model, entry(DeltaChunkMemo::Model));
        if (name.is("choices"))
            return once.first(8) && scanner.elements([&] { return readChoice(scanner, choices, text); });
        // A member name with escapes might spell one of the above.
        return !name.escaped && scanner.value(1);
    });
    if (!read || !scanner.atEnd() || choices.empty())
        return std::nullopt;
    response.choices = std::move(choices);
    response.isDelta = true;
    if (memo && response.choices->size() == 1 && text.begin)
        keepPattern(json, text, response, memo->pattern);
    return response;
}

} // namespace tessary
