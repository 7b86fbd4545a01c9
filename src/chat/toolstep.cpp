#include "toolstep.h"

#include "base/freshid.h"
#include "conversationcontroller.h"
#include "llm/toolprompt.h"
#include "nativeturn.h"
#include "mcp/mcpcontroller.h"
#include "mcp/toolresult.h"
#include "toolaccess.h"
#include "toolapprover.h"

#include <QLoggingCategory>

#include <algorithm>

namespace tessary {

Q_LOGGING_CATEGORY(lcToolStep, "tessary.chat.tools")

namespace {

// The text handed to the model for a "tools/call" result; none unless the result holds a
// "content" array of objects. A native call's result is the content alone; a prompt-form one
// is wrapped in the taught result tag.
std::optional<QString> resultOf(const QString &toolName, const Json &result, bool native)
{
    // Images, audio and resources reach the model described as text.
    const std::optional<Json> content = mcp::ToolResult::modelContent(result);
    if (!content)
        return std::nullopt;
    return native ? nativeturn::resultText(*content) : toolResultText(toolName, *content);
}

Json toolDescriptionOf(const mcp::McpState &state, const QString &server, const QString &tool)
{
    const auto *tools = state.tools.find(server);
    if (!tools)
        return Json();
    const std::string name = toStd(tool);
    for (const Json &description : *tools)
        if (description.is_object() && description.value("name", Json()) == name)
            return description;
    return Json();
}

std::optional<GrantScope> scopeOf(ToolApproval approval)
{
    switch (approval) {
    case ToolApproval::AllowInConversation:
        return GrantScope::Conversation;
    case ToolApproval::AllowAlways:
        return GrantScope::Always;
    default:
        return std::nullopt;
    }
}

// How the user's answer allowed the call, as the tool call's card says it.
QString allowedText(ToolApproval approval, bool edited)
{
    QString text;
    switch (approval) {
    case ToolApproval::AllowInConversation:
        text = QStringLiteral("Allowed by you in this conversation");
        break;
    case ToolApproval::AllowAlways:
        text = QStringLiteral("Allowed by you, always");
        break;
    default:
        text = QStringLiteral("Allowed by you, this once");
        break;
    }
    return edited ? text + QStringLiteral(", with your arguments") : text;
}

// What a tool's result says, for the reader: its text items, other items as JSON; bounded.
QString readableResult(const Json &result)
{
    constexpr qsizetype maxShown = 20'000;
    QString text;
    const auto content = result.is_object() ? result.find("content") : result.end();
    if (content != result.end() && content->is_array()) {
        for (const Json &item : *content) {
            if (!text.isEmpty())
                text += QLatin1Char('\n');
            // Binary items are described, never copied out.
            text += item.is_object() ? mcp::ToolResult::itemText(item) : compactJson(item);
            if (text.size() > maxShown)
                break;
        }
    } else {
        text = compactJson(result);
    }
    if (text.size() > maxShown)
        text = text.left(maxShown) + QStringLiteral("…");
    return text;
}

Json decisionMetadata(const char *decision, const AccessDecision &why)
{
    return {{ToolStep::MetadataKey, {{"decision", decision}, {"reason", toStd(why.reason)}}}};
}

} // namespace

ToolStep::ToolStep(ConversationController *conversations, mcp::McpController *mcp, ToolApprover *approver,
                   ToolAccessController *access, const ChatSettings &settings, QObject *parent)
    : QObject(parent)
    , m_conversations(conversations)
    , m_mcp(mcp)
    , m_approver(approver)
    , m_access(access)
    , m_settings(settings)
{
}

QCoro::Task<ToolStep::End> ToolStep::run(std::shared_ptr<ChatTurn> turn, ToolCallRequest call)
{
    QPointer<ToolStep> self(this);
    ++turn->toolAttempts;
    if (turn->toolAttempts > m_settings.maxToolAttempts) {
        storeTurnNotice(m_conversations, *turn, toolnotice::maxAttempts(turn->toolAttempts));
        co_return End::EndLoop;
    }
    const mcp::McpClientPtr *client = m_mcp ? m_mcp->state().clients.find(call.server) : nullptr;
    if (!call.arguments || !client || !*client)
        co_return End::RetryPass; // examined again; the attempt limit ends it
    const mcp::McpClientPtr server = *client; // kept alive for the call even if the registry drops it

    // Decided now, for this call: a grant revoked a moment ago no longer counts, even in a turn
    // that used it before.
    ToolCallSubject subject;
    subject.server = call.server;
    subject.tool = call.name;
    subject.conversation = turn->conversation.id.value_or(QString());
    const mcp::McpState &mcpState = m_mcp->state();
    if (mcpState.servers.is_object() && mcpState.servers.contains(toStd(call.server)))
        subject.serverIdentity = serverIdentity(mcpState.servers[toStd(call.server)]);
    subject.toolDescription = toolDescriptionOf(mcpState, call.server, call.name);
    const AccessDecision decision = m_access ? m_access->decide(subject) : AccessDecision{};

    if (decision.kind == AccessDecision::Kind::Block) {
        storeTurnNotice(m_conversations, *turn, toolnotice::denied + QLatin1Char(' ') + decision.reason + QLatin1Char('.'),
                        MessageRole::system, decisionMetadata("blocked", decision));
        co_return End::EndLoop;
    }

    Json arguments = *call.arguments;
    bool failed = false;
    QString allowed = decision.reason;
    if (decision.kind == AccessDecision::Kind::Allow) {
        // Nobody was asked, so the conversation says what ran and why.
        storeTurnNotice(m_conversations, *turn, decision.reason, MessageRole::system, decisionMetadata("allowed", decision));
    } else {
        if (!m_approver)
            co_return End::RetryPass;
        ToolApprovalAnswer answer;
        try {
            // Arguments of awaited calls are built as named values first: GCC 12 mishandles
            // temporaries with non-trivial members inside a co_await expression.
            ToolApprovalRequest request;
            request.server = call.server;
            request.tool = call.name;
            request.arguments = arguments;
            if (subject.toolDescription.is_object())
                request.inputSchema = subject.toolDescription.value("inputSchema", Json());
            QCoro::Task<ToolApprovalAnswer> asking = m_approver->approve(std::move(request), turn->token);
            answer = co_await untilCancelled(std::move(asking), turn->token);
        } catch (const CancelledError &) {
            throw;
        } catch (...) {
            qCWarning(lcToolStep).noquote() << "tool approval failed:" << errorText(std::current_exception());
            failed = true;
        }
        if (!self)
            co_return End::EndLoop;
        if (!failed) {
            if (answer.approval == ToolApproval::CannotShow)
                co_return End::RetryPass;
            if (!answer.allows()) {
                storeTurnNotice(m_conversations, *turn, toolnotice::denied);
                co_return End::EndLoop;
            }
            turn->token.throwIfCancelled();
            if (const auto scope = scopeOf(answer.approval); scope && m_access) {
                ToolGrant grant;
                grant.server = subject.server;
                grant.tool = subject.tool;
                grant.serverIdentity = subject.serverIdentity;
                grant.scope = *scope;
                grant.conversation = subject.conversation;
                m_access->send(GrantToolAccess{std::move(grant)});
            }
            const bool edited = answer.editedArguments && *answer.editedArguments != arguments;
            allowed = allowedText(answer.approval, edited);
            if (edited) {
                arguments = std::move(*answer.editedArguments);
                storeTurnNotice(m_conversations, *turn,
                                QStringLiteral("You edited the arguments of %1. Sent: %2").arg(call.name, compactJson(arguments)),
                                MessageRole::system,
                                {{MetadataKey,
                                  {{"decision", "edited"}, {"server", toStd(call.server)}, {"tool", toStd(call.name)},
                                   {"arguments", arguments}, {"editedByUser", true}}}});
            }
        }
    }
    turn->token.throwIfCancelled(); // a call not yet sent is never sent after a Stop

    std::optional<QString> resultText;
    QString shownResult;
    if (!failed && arguments.is_object()) {
        // Whoever shows the call hears how far it has come, and that it ended.
        ToolCallProgress report;
        report.replyId = replyIdOf(m_conversations, *turn);
        report.callId = call.callId;
        const auto ended = [self, report] {
            ToolCallProgress end = report;
            end.running = false;
            if (self)
                Q_EMIT self->progressed(end);
        };
        mcp::ProgressCallback onProgress = [self, report](const mcp::ToolProgress &progress) mutable {
            report.progress = progress.progress;
            report.total = progress.total;
            report.message = progress.message;
            if (self)
                Q_EMIT self->progressed(report);
        };
        try {
            QCoro::Task<mcp::JsonRpcMessage> calling
                = server->callTool(std::move(arguments), call.name, turn->token, std::move(onProgress));
            const mcp::JsonRpcMessage response = co_await std::move(calling);
            ended();
            co_await pauseTurn(m_settings.clock, turn->token, m_settings.pause);
            resultText = resultOf(call.name, response.result, call.callId.has_value());
            shownResult = readableResult(response.result);
        } catch (const CancelledError &) {
            ended();
            throw;
        } catch (...) {
            ended();
            shownResult = errorText(std::current_exception());
            qCWarning(lcToolStep).noquote() << "tool call failed:" << shownResult;
        }
    }
    if (!self)
        co_return End::EndLoop;
    recordCall(m_conversations, *turn, call, allowed,
        resultText ? shownResult
                   : toolnotice::errorPrefix + call.name
                + (shownResult.isEmpty() ? QString() : QStringLiteral(": ") + shownResult));
    if (call.callId) {
        // A native call's result is part of the conversation: it answers the call by its id, in
        // this request and in every later one.
        turn->token.throwIfCancelled();
        if (m_conversations) {
            m_conversations->send(SaveMessage{
                turn->conversation,
                nativeturn::resultMessage(turn->conversation.id.value_or(QString()), *call.callId,
                                          resultText.value_or(toolnotice::errorPrefix + call.name), call.server, call.name)});
        }
        co_return End::Continue;
    }
    // Tool results reach the model only; the conversation never shows them.
    if (resultText)
        turn->outgoing.push_back(turnMessage(freshId(), turn->conversation, MessageRole::system, *resultText));
    else
        turn->outgoing.push_back(
            turnMessage(std::nullopt, turn->conversation, MessageRole::system, toolnotice::errorPrefix + call.name));
    co_return End::Continue;
}

bool ToolStep::callRecorded(const ChatMessage &reply)
{
    return reply.metadata && reply.metadata->is_object()
        && (reply.metadata->contains(CallKey) || reply.metadata->contains(CallsKey));
}

QString ToolStep::replyIdOf(ConversationController *conversations, const ChatTurn &turn)
{
    if (!conversations)
        return QString();
    // The turn's last reply (notices and results may stand after it).
    const QList<ChatMessage> messages = conversations->state().messagesOf(turn.conversation);
    const auto reply = std::find_if(messages.crbegin(), messages.crend(),
        [](const ChatMessage &message) { return message.role == MessageRole::assistant; });
    return reply == messages.crend() ? QString() : reply->id.value_or(QString());
}

void ToolStep::recordCall(ConversationController *conversations, const ChatTurn &turn, const ToolCallRequest &call,
    const QString &allowed, const QString &result)
{
    if (!conversations || turn.token.isCancelled())
        return;
    // The reply that asked for the call: the turn's last one (notices and results may stand
    // after it).
    const QList<ChatMessage> messages = conversations->state().messagesOf(turn.conversation);
    const auto reply = std::find_if(messages.crbegin(), messages.crend(),
        [](const ChatMessage &message) { return message.role == MessageRole::assistant; });
    if (reply == messages.crend() || !reply->id)
        return;
    ChatMessage message = *reply;
    Json metadata = message.metadata && message.metadata->is_object() ? *message.metadata : Json::object();
    Json record = {{"server", toStd(call.server)}, {"tool", toStd(call.name)}, {"allowed", toStd(allowed)},
        {"result", toStd(result)}};
    if (call.callId) {
        Json &calls = metadata[CallsKey];
        if (!calls.is_object())
            calls = Json::object();
        calls[toStd(*call.callId)] = std::move(record);
    } else {
        metadata[CallKey] = std::move(record);
    }
    message.metadata = std::move(metadata);
    conversations->send(SaveMessage{turn.conversation, std::move(message)});
}

} // namespace tessary
