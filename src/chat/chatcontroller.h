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

#include "base/clock.h"
#include "base/statecontroller.h"
#include "chatstate.h"
#include "conversationstate.h"
#include "functiontag.h"
#include "llm/llmclientregistry.h"
#include "llm/llmrequest.h"

#include <QPointer>

#include <chrono>
#include <memory>
#include <vector>

namespace tessary {

class ConversationController;
class ToolApprover;
namespace mcp {
class McpController;
}

// Time and limits of a turn, injectable so that tests run in milliseconds.
struct ChatSettings
{
    Clock *clock = &Clock::system();
    std::chrono::milliseconds pause{200}; // after the user message and each tool call
    std::chrono::milliseconds saveInterval{200}; // a streaming reply is stored at most this often
    int historyLimit = 12;
    int maxToolAttempts = 5;
    int maxIdlePasses = 3; // passes in a row that stored nothing end the turn
    // A model call fails when its connection is not made within connectTimeout, or when the
    // service then sends nothing for idleTimeout.
    std::chrono::milliseconds connectTimeout{30'000};
    std::chrono::milliseconds idleTimeout{120'000};

    CallLimits callLimits() const { return {clock, connectTimeout, idleTimeout}; }
};

class ChatController : public StateController<ChatState>, public LlmClientHost
{
    Q_OBJECT
public:
    // The conversation store and the MCP registry must outlive the controller; `mcp` and
    // `approver` may be null (no tools; every tool call then cannot be approved).
    ChatController(ConversationController *conversations, mcp::McpController *mcp, ToolApprover *approver,
                   ChatSettings settings = {}, QObject *parent = nullptr);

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

private:
    struct Turn;
    enum class PassEnd { Continue, EndTurn };
    enum class ToolStepEnd { Continue, EndLoop, RetryPass };

    QCoro::Task<> runTurn(SendMessage event, Emitter emit);
    QCoro::Task<bool> titlePath(std::shared_ptr<Turn> turn, QString text);
    QCoro::Task<> runPasses(std::shared_ptr<Turn> turn);
    QCoro::Task<ToolStepEnd> toolStep(std::shared_ptr<Turn> turn, ToolCallRequest call);
    QCoro::Task<PassEnd> streamPass(std::shared_ptr<Turn> turn, bool *storedSomething);
    QCoro::Task<> suggestionsStep(std::shared_ptr<Turn> turn);
    QCoro::Task<> pause(std::shared_ptr<Turn> turn, std::chrono::milliseconds duration);

    std::vector<ServerTools> serverTools() const;
    std::vector<ChatMessage> history(const Turn &turn) const;
    void storeNotice(const std::shared_ptr<Turn> &turn, const QString &text, MessageRole role = MessageRole::system);

    // Stops the running turn when the conversation it writes into is deleted.
    void onConversationDeleted(const QString &id);

    QPointer<ConversationController> m_conversations;
    std::weak_ptr<Turn> m_running;
    QPointer<mcp::McpController> m_mcp;
    ToolApprover *m_approver;
    ChatSettings m_settings;
};

} // namespace tessary
