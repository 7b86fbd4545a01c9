#pragma once

// ToolApprover: asks the user whether the model may run one tool call. The desktop dialog and
// tessary-cli implement it; the chat turn waits for the answer and drops the wait when the turn
// is stopped or superseded.

#include "base/cancellation.h"
#include "base/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace tessary {

struct ToolApprovalRequest
{
    QString server;
    QString tool;
    Json arguments; // as the model wrote them, decoded
    Json inputSchema; // the tool's, as its server listed it; null when it gave none
};

// In a namespace of its own so the meta-object system, and through it QML, knows the values.
namespace approvals {
Q_NAMESPACE
enum class ToolApproval {
    Allow, // this call only
    AllowInConversation, // this call, and this tool on this server for the rest of the conversation
    AllowAlways, // this call, and this tool on this server from now on
    Deny,
    NoAnswer, // closed without a choice
    CannotShow, // there is nowhere to ask now (no window, no terminal)
};
Q_ENUM_NS(ToolApproval)
} // namespace approvals
using approvals::ToolApproval;

// The user's answer, and the arguments to send instead of the model's when the user edited
// them (only with an allowing answer).
struct ToolApprovalAnswer
{
    ToolApprovalAnswer(ToolApproval approval = ToolApproval::NoAnswer, std::optional<Json> editedArguments = std::nullopt)
        : approval(approval)
        , editedArguments(std::move(editedArguments))
    {
    }

    ToolApproval approval;
    std::optional<Json> editedArguments;

    bool allows() const
    {
        return approval == ToolApproval::Allow || approval == ToolApproval::AllowInConversation
               || approval == ToolApproval::AllowAlways;
    }
};

class ToolApprover
{
public:
    virtual ~ToolApprover() = default;
    // `cancelled` is cancelled when the turn no longer wants the answer; an implementation
    // should then close what it shows. Throwing counts as a failed request.
    virtual QCoro::Task<ToolApprovalAnswer> approve(ToolApprovalRequest request, CancellationToken cancelled) = 0;
};

} // namespace tessary
