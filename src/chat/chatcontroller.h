#pragma once

// ChatController: runs chat turns. A turn stores the typed message in the selected conversation
// (creating a titled conversation first when none is selected), streams the selected model's
// reply into the conversation, runs the tools the reply calls (each approved through the
// ToolApprover) and asks again with their results, and ends by asking for suggested next
// inputs. It also owns the model clients (RegisterLlmClient, ClearLlmClients) and serves as the
// LlmController's client host.
//
// A new SendMessage, a Stop included, supersedes the running turn: its stream, approval wait
// and tool call are cancelled at once and nothing more of it is stored.

#include "base/statecontroller.h"
#include "chatstate.h"
#include "chatturn.h"
#include "conversationstate.h"
#include "functiontag.h"
#include "llm/llmclientregistry.h"
#include "llm/llmrequest.h"
#include "llm/nativetoolnames.h"
#include "toolcallprogress.h"

#include <QPointer>

#include <chrono>
#include <memory>
#include <vector>

namespace tessary {

class ConversationController;
class ToolAccessController;
class ToolApprover;
class ToolStep;
namespace mcp {
class McpController;
}

class ChatController : public StateController<ChatState>, public LlmClientHost
{
    Q_OBJECT
public:
    // The conversation store, the MCP registry and the tool access rules must outlive the
    // controller; `mcp`, `approver` and `access` may be null (no tools; no call can be approved;
    // every call is asked).
    ChatController(ConversationController *conversations, mcp::McpController *mcp, ToolApprover *approver,
                   ToolAccessController *access, ChatSettings settings = {}, QObject *parent = nullptr);
    ~ChatController() override;

    void registerLlmClient(const LlmConfig &config) override { send(RegisterLlmClient{config}); }
    void clearLlmClients() override { send(ClearLlmClients{}); }

    // Stored as an error when every pass of a turn ended without any text.
    static constexpr auto noReplyText = "The model sent no reply.";

    // The text stored for a failed model call: "HTTP 401: ...", "Network error: ...".
    static QString failureText(const std::exception_ptr &error);

Q_SIGNALS:
    // A turn (or a Stop) has run its ending, the suggestions step included. Superseded turns
    // do not end this way: their successor does.
    void turnEnded();
    // A tool call of the running turn reported how far it has come, or ended.
    void toolCallProgressed(const tessary::ToolCallProgress &progress);

private:
    using Turn = ChatTurn;
    enum class PassEnd { Continue, EndTurn };

    QCoro::Task<> runTurn(SendMessage event, Emitter emit);
    QCoro::Task<> stopTurn(Emitter emit);
    QCoro::Task<> regenerate(Emitter emit);
    // The turn an event starts, or null when there is no model or conversation store.
    std::shared_ptr<Turn> startTurn(const Emitter &emit);
    // Clears the sending flag and asks for suggestions, unless the turn was superseded.
    QCoro::Task<> endTurn(std::shared_ptr<Turn> turn, Emitter emit);
    QCoro::Task<bool> titlePath(std::shared_ptr<Turn> turn, QString text);
    QCoro::Task<> runPasses(std::shared_ptr<Turn> turn);
    // The native form's work before a pass: runs or refuses the next call of the last reply.
    // Gives whether the model is to be asked now (true), or whether to look again (none), or
    // that the loop ends (false).
    QCoro::Task<std::optional<bool>> nativeStep(std::shared_ptr<Turn> turn, const NativeToolNames &names);
    QCoro::Task<PassEnd> streamPass(std::shared_ptr<Turn> turn, LlmRequest request, bool *storedSomething);
    QCoro::Task<> suggestionsStep(std::shared_ptr<Turn> turn);

    std::vector<ServerTools> serverTools() const;
    NativeToolNames nativeToolNames() const;
    std::vector<ChatMessage> history(const Turn &turn) const;

    // Marks the reply a stopped turn was streaming as stopped.
    void markStopped(const Turn &stopped);
    // Stops the running turn when the conversation it writes into is deleted.
    void onConversationDeleted(const QString &id);

    QPointer<ConversationController> m_conversations;
    std::weak_ptr<Turn> m_running;
    QPointer<mcp::McpController> m_mcp;
    ChatSettings m_settings;
    std::unique_ptr<ToolStep> m_toolStep;
};

} // namespace tessary
