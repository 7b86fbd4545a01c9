#pragma once

// The records a model call gives back: one whole reply from `complete`, or one record per
// event of a streamed reply from `streamComplete`.

#include "base/datetime.h"
#include "model/chatmessage.h"

#include <optional>
#include <vector>

namespace tessary {

struct LlmUsage
{
    std::optional<qint64> promptTokens;
    std::optional<qint64> completionTokens;
    std::optional<qint64> totalTokens;
    std::optional<qint64> inputTokens; // Anthropic-style replies
    std::optional<qint64> outputTokens;

    bool operator==(const LlmUsage &) const = default;
};

// A piece of a native tool call as a stream sends it: the call is named by `index` (its place in
// the reply); the first piece of a call usually brings its id and name, every piece may bring a
// fragment of its argument text, which the pieces of one call add up to.
struct ToolCallPiece
{
    std::optional<qint64> index; // none: a whole call of its own (services that send calls whole)
    std::optional<QString> id;
    std::optional<QString> name;
    QString arguments;

    bool operator==(const ToolCallPiece &) const = default;
};

struct LlmChoice
{
    std::optional<ChatMessage> message; // role, content, name, tool calls as the reply gave them
    std::optional<qint64> index;
    std::optional<QString> finishReason;
    // What a reasoning model streams beside its answer: a piece of its reasoning text, and for
    // Claude the signature that closes a thinking block or a whole redacted (encrypted) block.
    std::optional<QString> reasoning;
    std::optional<QString> reasoningSignature;
    std::optional<QString> redactedReasoning;
    // Native tool calls, piece by piece (see ReplyAssembly).
    std::vector<ToolCallPiece> toolCallPieces;

    bool operator==(const LlmChoice &) const = default;
};

struct LlmResponse
{
    std::optional<QString> id;
    std::optional<QString> object;
    std::optional<DateTime> created; // a local time
    std::optional<QString> model;
    std::optional<std::vector<LlmChoice>> choices; // callers treat absent as empty
    std::optional<LlmUsage> usage;

    // How a streamed record's content relates to the reply being assembled: a delta continues
    // it (append the content; a delta without content adds nothing), a whole record holds the
    // reply so far (replace it). Records of `complete` are whole.
    bool isDelta = false;

    bool operator==(const LlmResponse &) const = default;

    // The first choice's message content, when there is one.
    std::optional<QString> firstContent() const
    {
        if (!choices || choices->empty() || !choices->front().message)
            return std::nullopt;
        return choices->front().message->content;
    }
};

} // namespace tessary
