/*
 * Folds the records of one reply, in the order they arrive, into running text, reasoning, thinking
 * blocks and tool calls. Each add() updates that shared state and reports which parts the record
 * touched, and the results can be read between calls as well as at the end. All choices of a
 * record go into the same state, so the order of records and of pieces within them decides the
 * outcome.
 */
#include "replyassembly.h"

namespace tessary {

// Finds the call a piece belongs to or starts one. An indexed piece matches only a call with the
// same index; without an index, an id or a name starts a new call. The reference holds only until
// the next call is added, as the vector may then move its elements.
ReplyAssembly::Call &ReplyAssembly::callFor(const ToolCallPiece &piece)
{
    if (piece.index) {
        for (Call &call : m_calls) {
            if (call.index == piece.index)
                return call;
        }
    } else if (!piece.id && !piece.name && !m_calls.empty()) {
        return m_calls.back(); // a fragment without an index continues the last call
    }
    m_calls.push_back(Call{piece.index, {}, {}, {}});
    return m_calls.back();
}

ReplyAssembly::Change ReplyAssembly::add(const LlmResponse &record)
{
    Change change;
    if (!record.choices)
        return change;
    for (const LlmChoice &choice : *record.choices) {
        if (choice.message && choice.message->content) {
            // Appended in place: building a new text per delta made a long reply quadratic.
            if (record.isDelta)
                m_content.append(*choice.message->content);
            else
                m_content = *choice.message->content;
            // Set for empty text too, so an empty answer can be told from none.
            m_hasContent = true;
            change.content = true;
        }
        if (choice.reasoning && !choice.reasoning->isEmpty()) {
            m_reasoning.append(*choice.reasoning);
            if (!m_thinkingOpen) {
                m_thinkingBlocks.push_back({{"type", "thinking"}, {"thinking", ""}});
                m_thinkingOpen = true;
            }
            // The open block is the last one and has a "thinking" string. This is why a redacted
            // block clears m_thinkingOpen: it has no such string, and get would throw on it.
            auto &text = m_thinkingBlocks.back()["thinking"];
            text = text.get<std::string>() + toStd(*choice.reasoning);
            change.reasoning = true;
        }
        if (choice.reasoningSignature) {
            // The signature closes the block it follows (a block may have no text of its own).
            if (!m_thinkingOpen)
                m_thinkingBlocks.push_back({{"type", "thinking"}, {"thinking", ""}});
            // Handled after the reasoning text, so a choice with both signs the block that its
            // text went into.
            m_thinkingBlocks.back()["signature"] = toStd(*choice.reasoningSignature);
            m_thinkingOpen = false;
            change.reasoning = true;
        }
        if (choice.redactedReasoning) {
            m_thinkingBlocks.push_back({{"type", "redacted_thinking"}, {"data", toStd(*choice.redactedReasoning)}});
            m_thinkingOpen = false;
            change.reasoning = true;
        }
        for (const ToolCallPiece &piece : choice.toolCallPieces) {
            Call &call = callFor(piece);
            // Later fragments may bring an empty id or name, which must not wipe the one already
            // held; arguments are appended instead. Pieces {"x" and :1} with index 0 give {"x":1}.
            if (piece.id && !piece.id->isEmpty())
                call.id = *piece.id;
            if (piece.name && !piece.name->isEmpty())
                call.name = *piece.name;
            call.arguments.append(piece.arguments);
            change.toolCalls = true;
        }
        // A record without a reason leaves the earlier one standing.
        if (choice.finishReason)
            m_finishReason = choice.finishReason;
    }
    return change;
}

std::vector<ToolCall> ReplyAssembly::toolCalls() const
{
    std::vector<ToolCall> calls;
    for (size_t i = 0; i < m_calls.size(); ++i) {
        const Call &call = m_calls[i];
        ToolCall out;
        // Numbered by position among all calls: if only the third lacks an id, it becomes call_2.
        // Calls are only added at the end, so the made-up id stays the same between readings.
        out.id = call.id.isEmpty() ? QStringLiteral("call_%1").arg(i) : call.id;
        out.type = QStringLiteral("function");
        FunctionCall function;
        function.name = call.name;
        function.arguments = call.arguments;
        out.function = std::move(function);
        calls.push_back(std::move(out));
    }
    return calls;
}

// No reason gives false, and the match is exact, including case.
bool ReplyAssembly::isLengthLimit(const std::optional<QString> &reason)
{
    return reason
        && (*reason == QLatin1String("length") || *reason == QLatin1String("max_tokens")
            || *reason == QLatin1String("model_context_window_exceeded"));
}

} // namespace tessary
