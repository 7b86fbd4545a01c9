#pragma once

// What the steps of one chat turn share: its settings, the turn in progress, and the helpers
// every step uses to store notices and pause.

#include "base/cancellation.h"
#include "base/clock.h"
#include "llm/llmclient.h"
#include "model/chatmessage.h"
#include "model/conversation.h"

#include <QSet>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tessary {

class ConversationController;

// Time and limits of a turn, injectable so that tests run in milliseconds.
struct ChatSettings
{
    Clock *clock = &Clock::system();
    std::chrono::milliseconds pause{200}; // after the user message and each tool call
    std::chrono::milliseconds saveInterval{200}; // a streaming reply is stored at most this often
    int historyLimit = 12;
    int maxToolAttempts = 5;
    int maxIdlePasses = 3; // passes in a row that stored nothing end the turn
    // A model call fails when its answer has not begun within connectTimeout, when it then makes
    // no progress for idleTimeout, or when it takes longer than totalTimeout in all.
    std::chrono::milliseconds connectTimeout{30'000};
    std::chrono::milliseconds idleTimeout{120'000};
    std::chrono::milliseconds totalTimeout{30 * 60'000};

    CallLimits callLimits() const
    {
        CallLimits limits;
        limits.clock = clock;
        limits.connectTimeout = connectTimeout;
        limits.idleTimeout = idleTimeout;
        limits.totalTimeout = totalTimeout;
        return limits;
    }
};

// Everything one turn carries from pass to pass.
struct ChatTurn
{
    std::shared_ptr<LlmClient> client;
    CancellationToken token; // cancelled when a newer SendMessage supersedes the turn
    Conversation conversation; // the conversation the turn writes into
    std::vector<ChatMessage> outgoing; // made once per turn, only ever appended to
    int toolAttempts = 0;
    std::optional<QString> replyId; // the reply of the current pass, once some of it is stored
    QSet<QString> answeredCalls; // native calls this turn has answered, by id
};

// A reply the user stopped carries {"stopped": true} in its metadata (never sent to a model).
inline constexpr char StoppedKey[] = "stopped";
bool isStoppedReply(const ChatMessage &message);

ChatMessage turnMessage(std::optional<QString> id, const Conversation &conversation, MessageRole role, QString content);

// Stores a notice in the turn's conversation unless the turn was stopped.
void storeTurnNotice(ConversationController *conversations, const ChatTurn &turn, const QString &text,
                     MessageRole role = MessageRole::system, Json metadata = Json());

// Waits `duration` on `clock`; throws CancelledError as soon as `token` is cancelled.
QCoro::Task<> pauseTurn(Clock *clock, CancellationToken token, std::chrono::milliseconds duration);

} // namespace tessary
