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
    // An edit: the id of a user message of the selected conversation that this one replaces. It
    // and every message after it are removed from the store before the new one is stored.
    std::optional<QString> replaces;
};

// Asks again for the selected conversation's last reply: everything after its last user message
// (the reply, its tool calls and their results, notices) is removed and a new turn runs from
// that message with the model selected now. Supersedes the running turn like SendMessage.
struct RegenerateReply
{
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
