#pragma once

// ToolStep: one tool call the model's reply asked for, inside a chat turn. It counts the turn's
// attempts, lets the tool access rules decide (allow or block without asking, with a notice in
// the conversation saying which rule did), otherwise asks the ToolApprover, records a grant the
// user gave with a scope, calls the tool with the arguments the user allowed (edited ones
// recorded as such) and hands the result to the model through the turn's outgoing list.

#include "chatturn.h"
#include "functiontag.h"
#include "toolcallprogress.h"

#include <QObject>
#include <QPointer>

namespace tessary {

class ConversationController;
class ToolAccessController;
class ToolApprover;
namespace mcp {
class McpController;
}

class ToolStep : public QObject
{
    Q_OBJECT
public:
    enum class End {
        Continue, // the outgoing list holds the result (or the failure) for the model
        EndLoop, // a notice was stored; the model is not asked again in this turn
        RetryPass, // nothing could be done now; the same reply is examined again
    };

    // Every pointer may be null except `conversations`; they must outlive the step.
    ToolStep(ConversationController *conversations, mcp::McpController *mcp, ToolApprover *approver,
             ToolAccessController *access, const ChatSettings &settings, QObject *parent = nullptr);

    QCoro::Task<End> run(std::shared_ptr<ChatTurn> turn, ToolCallRequest call);

    // The metadata key of the notices this step stores.
    static constexpr char MetadataKey[] = "toolAccess";
    // The metadata key under which the reply that asked for a call records what became of it:
    // "server", "tool", "allowed" (how it was allowed) and "result" (what the tool answered,
    // for the reader; the model is handed the result as before). Metadata is never sent.
    static constexpr char CallKey[] = "toolCall";
    // A reply with native calls records each of them under this key instead, by call id: an
    // object of {call id: {"server", "tool", "allowed", "result"}}, so that every call of the
    // reply keeps its own record.
    static constexpr char CallsKey[] = "toolCallsRun";
    // Whether `reply` records a call that has run.
    static bool callRecorded(const ChatMessage &reply);

    // Records on the turn's last reply what became of `call` (under CallsKey when it has a call
    // id, CallKey otherwise). Nothing is recorded once the turn is stopped.
    static void recordCall(ConversationController *conversations, const ChatTurn &turn, const ToolCallRequest &call,
        const QString &allowed, const QString &result);

Q_SIGNALS:
    void progressed(const tessary::ToolCallProgress &progress);

private:
    // The id of the reply that asked for the turn's calls (its last one); empty when none.
    static QString replyIdOf(ConversationController *conversations, const ChatTurn &turn);

    QPointer<ConversationController> m_conversations;
    QPointer<mcp::McpController> m_mcp;
    ToolApprover *m_approver;
    QPointer<ToolAccessController> m_access;
    ChatSettings m_settings;
};

} // namespace tessary
