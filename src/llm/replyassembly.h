#pragma once

// ReplyAssembly: one streamed reply put together from its records. Text in delta records is
// appended and whole records replace it; reasoning pieces are appended beside it; native tool
// calls are assembled from their pieces by index (id and name from the pieces that bring them,
// argument fragments appended in order), in the order the calls first appeared; Claude's thinking
// blocks are kept whole with their signatures, since they must go back unchanged in a tool-use
// turn.
//
//     ReplyAssembly reply;
//     for (const LlmResponse &record : records) reply.add(record);
//     reply.content(); reply.toolCalls(); reply.reasoning();

#include "llmresponse.h"

#include <QString>

#include <optional>
#include <vector>

namespace tessary {

class ReplyAssembly
{
public:
    // What one record changed.
    struct Change
    {
        bool content = false; // some choice carried content (the empty text counts)
        bool reasoning = false;
        bool toolCalls = false;
        bool any() const { return content || reasoning || toolCalls; }
    };

    Change add(const LlmResponse &record);

    const QString &content() const { return m_content; }
    bool hasContent() const { return m_hasContent; }
    const QString &reasoning() const { return m_reasoning; }
    // Claude's thinking blocks, each {"type": "thinking", "thinking", "signature"} or
    // {"type": "redacted_thinking", "data"}; empty for other providers.
    const Json &thinkingBlocks() const { return m_thinkingBlocks; }
    // The calls so far, each of type "function" with an id (the index-based "call_<n>" when the
    // service gave none), the name and the argument text as sent.
    std::vector<ToolCall> toolCalls() const;
    bool hasToolCalls() const { return !m_calls.empty(); }
    // The last finish or stop reason a record gave.
    const std::optional<QString> &finishReason() const { return m_finishReason; }

    // Whether a finish or stop reason says the reply ended at a length limit ("length",
    // "max_tokens", "model_context_window_exceeded").
    static bool isLengthLimit(const std::optional<QString> &reason);

private:
    struct Call
    {
        std::optional<qint64> index;
        QString id;
        QString name;
        QString arguments;
    };
    Call &callFor(const ToolCallPiece &piece);

    QString m_content;
    bool m_hasContent = false;
    QString m_reasoning;
    Json m_thinkingBlocks = Json::array();
    bool m_thinkingOpen = false; // the last thinking block still takes text
    std::vector<Call> m_calls;
    std::optional<QString> m_finishReason;
};

} // namespace tessary
