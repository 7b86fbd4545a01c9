#pragma once

// The native tool-calling and reasoning parts of the providers' wire forms, shared by the
// provider clients: tool definitions and the messages that carry calls and results in requests,
// and the readings of streamed call pieces and reasoning in replies.
//
// - OpenAI chat completions (also DeepSeek, Grok): "tools": [{"type": "function", "function":
//   {name, description, parameters}}]; calls in an assistant message's "tool_calls" with their
//   argument text; results as "role": "tool" messages with "tool_call_id". Streamed calls arrive
//   as "delta.tool_calls" pieces keyed by "index".
// - Ollama /api/chat: the same "tools"; calls carry their arguments as an object and arrive
//   whole; results as "role": "tool" with "tool_name".
// - Claude messages: "tools": [{name, description, input_schema}]; an assistant turn's content
//   blocks (thinking blocks first, then text, then "tool_use" with "input"); results as
//   "tool_result" blocks in the next user message. Streamed calls arrive as "content_block_start"
//   (id, name) and "input_json_delta" fragments keyed by the block index.

#include "base/json.h"
#include "llmresponse.h"
#include "model/chatmessage.h"

#include <vector>

namespace tessary::nativewire {

// The metadata keys a stored assistant message keeps its reasoning under: the text shown as
// "Thinking", how long it took, and Claude's signed blocks.
inline constexpr char reasoningKey[] = "reasoning";
inline constexpr char reasoningMsKey[] = "reasoningMs";
inline constexpr char thinkingBlocksKey[] = "thinkingBlocks";

// "tools" of the OpenAI-style and Ollama bodies.
Json openAiTools(const std::vector<FunctionCall> &tools);
// "tools" of the Claude body.
Json claudeTools(const std::vector<FunctionCall> &tools);

// A call's argument text as the object a provider takes; an empty object when the text is no
// JSON object (a call cut off, or arguments a model got wrong).
Json argumentsObject(const std::optional<QString> &arguments);

// The name of the call that `messages[resultIndex]` (a tool result) answers: the call with its
// id in an earlier assistant message; none when no call has it.
std::optional<QString> calledName(const std::vector<ChatMessage> &messages, size_t resultIndex);

// Claude's "messages" for a request with native parts; system messages are left out (the body
// lifts them into "system"). Consecutive results share one user message.
Json claudeMessages(const std::vector<ChatMessage> &messages);

// Ollama's message objects for calls and results: arguments as objects, "tool_name" on results.
void fitOllamaMessage(Json &object, const std::vector<ChatMessage> &messages, size_t index);

// The pieces of an OpenAI-style "tool_calls" member of a delta (or of a whole message, whose
// calls are whole: `whole` numbers them by position). Ollama's calls, whose arguments are an
// object, give the object's compact text.
std::vector<ToolCallPiece> toolCallPieces(const Json &toolCalls, bool whole);

// The reasoning text of an OpenAI-style delta or message: "reasoning_content" (DeepSeek, Grok
// and others), else "reasoning"; none when neither holds text.
std::optional<QString> reasoningOf(const Json &source);

} // namespace tessary::nativewire
