#pragma once

// The chat turn with native tool calling: the model gets the tools as the provider's own tool
// definitions (no tool-use system prompt), answers with calls in the reply's "tool_calls", and
// each call's result is stored in the conversation as a message of role tool with the call's id,
// so that a conversation restored later continues natively. The pass loop is the prompt form's
// (ChatController::runPasses); these are its native parts:
//
// - checkNativeCalls: after each reply, the next call of the last reply that has no result yet
//   (several calls of one reply run one after another, in order), or whether the model must be
//   asked (every call answered, or the user spoke last);
// - requestMessages: what a pass sends: the recent history as the prompt form takes it, the
//   messages of the turn after it, arranged as providers require (every call followed by its
//   result, notices after the results, a result for every call, none without one).

#include "functiontag.h"
#include "llm/nativetoolnames.h"
#include "model/chatmessage.h"

#include <QList>
#include <QSet>

#include <vector>

namespace tessary::nativeturn {

struct NativeCheck
{
    enum class Outcome {
        Done, // nothing to do
        AskModel, // the user spoke last, or every call of the last reply has its result
        CallTool, // `call` is the next call to run
        Refuse, // the next call cannot run (unknown tool, arguments that are no object): answer
                // it with `refusal` without asking anyone
    };
    Outcome outcome = Outcome::Done;
    std::optional<ToolCallRequest> call; // its callId always set
    QString callId; // with Refuse
    QString answerKey; // with CallTool and Refuse: the call's key in `answered`
    QString toolName; // with Refuse: the name the model called
    QString refusal;
};

// `answered` holds the calls this turn answered already (answerKey), whose results may not be
// in `messages` yet.
NativeCheck checkNativeCalls(const QList<ChatMessage> &messages, const NativeToolNames &names,
                             const QSet<QString> &answered = {});

// A call's key among the answered ones: the reply's id and the call's id (services number the
// calls of each reply anew).
QString answerKey(const ChatMessage &reply, const QString &callId);

// The messages of a native pass; empty when no message is the user's.
std::vector<ChatMessage> requestMessages(const QList<ChatMessage> &messages, int historyLimit);

// A call's result as the model gets it: the texts of an MCP "content" array made only of text
// items, joined with line feeds; any other content array as compact JSON.
QString resultText(const Json &content);

// The stored message that answers call `callId` with `content`.
ChatMessage resultMessage(const QString &conversation, const QString &callId, const QString &content,
                          const QString &server, const QString &tool);

// The text a call that was never answered gets when the conversation is sent again (a denied
// call, a turn stopped before it ran).
inline const QString notRunText = QStringLiteral("The call was not run.");

} // namespace tessary::nativeturn
