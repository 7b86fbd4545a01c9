#pragma once

// The chat engine's state and events: the model clients with the selected one, whether a turn
// runs, and the events that start or stop a turn and that register or drop clients.

#include "llm/llmclientregistry.h"
#include "llm/llmconfig.h"
#include "model/chatmessage.h"

namespace tessary {

struct ChatState
{
    LlmClientRegistry registry; // every client made so far and the selected one
    bool isSending = false; // true while a turn runs

    const std::vector<std::shared_ptr<LlmClient>> &clients() const { return registry.clients(); }
    const std::shared_ptr<LlmClient> &selectedClient() const { return registry.selectedClient(); }

    bool operator==(const ChatState &) const = default;
};

// Starts a turn with the typed text in `message.content`. A new SendMessage supersedes the
// running turn.
struct SendMessage
{
    ChatMessage message;
};

// Stops the running turn, which then ends as any turn does (sending flag cleared, suggestions).
struct StopTurn
{
};

struct RegisterLlmClient
{
    LlmConfig config;
};

struct ClearLlmClients
{
};

} // namespace tessary
