#pragma once

// What a caller asks a model: the messages to send and, for the short helper calls (titles,
// suggestions), generation options. A chat turn passes no options.

#include "model/chatmessage.h"

#include <optional>
#include <vector>

namespace tessary {

struct LlmOptions
{
    double temperature = 0.5;
    int maxTokens = 100;
    double topP = 0.9;
    bool stream = false;
    std::vector<QString> stop;

    bool operator==(const LlmOptions &) const = default;

    // The options of a conversation title request (100 tokens) and of the next-input
    // suggestions (64 tokens).
    static LlmOptions forTitle() { return {}; }
    static LlmOptions forSuggestions()
    {
        LlmOptions options;
        options.maxTokens = 64;
        return options;
    }
};

struct LlmRequest
{
    std::vector<ChatMessage> messages; // in order, system prompt included
    std::optional<LlmOptions> options; // absent for a chat turn (whose body then streams)
    std::optional<QString> toolChoiceName; // named in Grok's "tool_choice" when given
    // Native tool definitions (name, description, parameters: the input schema), sent in the
    // provider's own form; none in the prompt form, where the tools are described in the text.
    std::vector<FunctionCall> tools;
    // The request is written in the native form: calls and results in the provider's own shape
    // (Claude's content blocks, Ollama's argument objects). Set with native tool calling even
    // when no tool is offered, since the history may hold calls.
    bool nativeTools = false;
    // Claude's extended thinking ("thinking.budget_tokens") and Ollama's "think": asked for
    // when set; none leaves the model's default.
    std::optional<int> thinkingBudget;

    bool operator==(const LlmRequest &) const = default;
};

} // namespace tessary
