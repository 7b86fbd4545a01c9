#include "chatcontroller.h"

#include "base/freshid.h"
#include "conversationcontroller.h"
#include "conversationmodelchoice.h"
#include "llm/llmclient.h"
#include "llm/toolprompt.h"
#include "llm/nativewire.h"
#include "model/attachment.h"
#include "mcp/mcpcontroller.h"
#include "nativeturn.h"
#include "replywriter.h"
#include "titlesandsuggestions.h"
#include "toolstep.h"

#include <algorithm>
#include <limits>

#include <QCoreApplication>
#include <QLoggingCategory>

namespace tessary {

Q_LOGGING_CATEGORY(lcChat, "tessary.chat")

namespace {

ChatMessage instructionMessage(MessageRole role, QString content)
{
    ChatMessage message;
    message.role = role;
    message.content = std::move(content);
    return message;
}

ChatState withSending(ChatState state, bool sending)
{
    state.isSending = sending;
    return state;
}

// What a stored reply keeps beside its text: the reasoning shown as "Thinking" and how long it
// took, and Claude's signed thinking blocks, which go back with a turn that used tools.
std::optional<Json> replyMetadata(const ReplyAssembly &reply, std::optional<qint64> reasoningMs)
{
    Json blocks = Json::array();
    for (const Json &block : reply.thinkingBlocks()) {
        if (block.contains("signature") || block.value("type", "") == "redacted_thinking")
            blocks.push_back(block);
    }
    if (reply.reasoning().isEmpty() && blocks.empty())
        return std::nullopt;
    Json metadata = Json::object();
    if (!reply.reasoning().isEmpty())
        metadata[nativewire::reasoningKey] = toStd(reply.reasoning());
    if (reasoningMs)
        metadata[nativewire::reasoningMsKey] = *reasoningMs;
    if (!blocks.empty())
        metadata[nativewire::thinkingBlocksKey] = std::move(blocks);
    return metadata;
}

ChatMessage replyMessage(const ChatTurn &turn, const QString &id, const ReplyAssembly &reply, bool native,
                         std::optional<qint64> reasoningMs)
{
    ChatMessage message = turnMessage(id, turn.conversation, MessageRole::assistant, reply.content());
    if (native && reply.hasToolCalls())
        message.toolCalls = reply.toolCalls();
    message.metadata = replyMetadata(reply, reasoningMs);
    return message;
}

// Takes out of `message` the calls whose arguments never became a whole JSON object (the reply
// was cut off in the middle of them), naming them in `cut`.
void dropIncompleteCalls(ChatMessage &message, QStringList &cut)
{
    if (!message.toolCalls)
        return;
    std::vector<ToolCall> kept;
    for (const ToolCall &call : *message.toolCalls) {
        const QString arguments = call.function ? call.function->arguments.value_or(QString()).trimmed() : QString();
        const auto parsed = arguments.isEmpty() ? std::optional<Json>(Json::object()) : parseJson(arguments.toUtf8());
        if (parsed && parsed->is_object())
            kept.push_back(call);
        else
            cut.append(call.function ? call.function->name.value_or(QString()) : QString());
    }
    if (kept.empty())
        message.toolCalls.reset();
    else
        message.toolCalls = std::move(kept);
}

} // namespace

ChatController::ChatController(ConversationController *conversations, mcp::McpController *mcp, ToolApprover *approver,
                               ToolAccessController *access, ChatSettings settings, QObject *parent)
    : StateController(ChatState{}, parent)
    , m_conversations(conversations)
    , m_mcp(mcp)
    , m_settings(settings)
    , m_toolStep(std::make_unique<ToolStep>(conversations, mcp, approver, access, settings))
{
    connect(m_toolStep.get(), &ToolStep::progressed, this, &ChatController::toolCallProgressed);
    // A message and a Stop supersede the running turn alike.
    const RestartGroup turns = newRestartGroup();
    on<SendMessage>([this](SendMessage event, Emitter emit) { return runTurn(std::move(event), std::move(emit)); },
                    Handling::Restartable, turns);
    on<StopTurn>([this](StopTurn, Emitter emit) { return stopTurn(std::move(emit)); }, Handling::Restartable, turns);
    on<RegenerateReply>([this](RegenerateReply, Emitter emit) { return regenerate(std::move(emit)); },
                        Handling::Restartable, turns);
    if (m_conversations)
        connect(m_conversations, &ConversationController::conversationDeleted, this,
            &ChatController::onConversationDeleted);
    on<RegisterLlmClient>([](RegisterLlmClient event, Emitter emit) -> QCoro::Task<> {
        // Registering a client leaves isSending alone: it must not end a running turn's Stop
        // button.
        ChatState next = emit.state();
        next.registry = next.registry.withSelected(event.config);
        emit(std::move(next));
        co_return;
    });
    on<ClearLlmClients>([](ClearLlmClients, Emitter emit) -> QCoro::Task<> {
        ChatState next = emit.state();
        next.registry = LlmClientRegistry{};
        emit(std::move(next));
        co_return;
    });
}

ChatController::~ChatController() = default;

void ChatController::onConversationDeleted(const QString &id)
{
    const auto turn = m_running.lock();
    // Deleting the conversation a turn writes into stops the turn like Stop does, so nothing
    // of it is stored afterwards.
    if (turn && !turn->token.isCancelled() && turn->conversation.id.value_or(QString()) == id)
        send(StopTurn{});
}

void ChatController::markStopped(const Turn &stopped)
{
    if (!stopped.replyId || !m_conversations)
        return;
    for (const ChatMessage &message : m_conversations->state().messagesOf(stopped.conversation)) {
        if (message.id != stopped.replyId)
            continue;
        ChatMessage marked = message;
        Json metadata = marked.metadata && marked.metadata->is_object() ? *marked.metadata : Json::object();
        metadata[StoppedKey] = true;
        marked.metadata = std::move(metadata);
        m_conversations->send(SaveMessage{stopped.conversation, std::move(marked)});
        return;
    }
}

QString ChatController::failureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LLMException &e) {
        if (e.message() == QLatin1String("network_error"))
            return QStringLiteral("Network error: ") + e.details();
        if (!e.details().isEmpty())
            return e.details();
        return e.text();
    } catch (...) {
        return errorText(error);
    }
}

NativeToolNames ChatController::nativeToolNames() const
{
    std::vector<NativeToolNames::Server> servers;
    for (const ServerTools &server : serverTools())
        servers.push_back({server.server, server.tools});
    return NativeToolNames::build(servers);
}

std::vector<ServerTools> ChatController::serverTools() const
{
    std::vector<ServerTools> servers;
    if (!m_mcp)
        return servers;
    for (const auto &[name, tools] : m_mcp->state().tools)
        servers.push_back({name, tools});
    return servers;
}

QCoro::Task<> ChatController::runTurn(SendMessage event, Emitter emit)
{
    const std::shared_ptr<Turn> turn = startTurn(emit);
    if (!turn)
        co_return;
    QPointer<ChatController> self(this);
    try {
        emit(withSending(emit.state(), true));
        if (turn->conversation.isNone()) {
            QString text = event.message.content.value_or(QString());
            if (text.trimmed().isEmpty()) { // files alone: their names tell the title
                QStringList names;
                for (const Attachment &attachment : attachmentsOf(event.message))
                    names << attachment.name;
                text = names.join(QStringLiteral(", "));
            }
            const bool created = co_await titlePath(turn, text);
            if (created && self)
                send(SendMessage{event.message}); // supersedes this turn
        } else {
            if (event.replaces)
                m_conversations->send(RemoveMessagesFrom{*event.replaces});
            ChatMessage user = turnMessage(freshId(), turn->conversation, MessageRole::user,
                                           event.message.content.value_or(QString()).replace(
                                               QLatin1Char('\n'), QStringLiteral("\n\n")));
            user.metadata = attachmentMetadata(event.message);
            m_conversations->send(SaveMessage{turn->conversation, std::move(user)});
            co_await pauseTurn(m_settings.clock, turn->token, m_settings.pause);
            co_await runPasses(turn);
        }
    } catch (const CancelledError &) {
    } catch (...) {
        qCWarning(lcChat).noquote() << "turn ended:" << errorText(std::current_exception());
    }
    if (!self)
        co_return;
    co_await endTurn(turn, emit);
}

QCoro::Task<> ChatController::stopTurn(Emitter emit)
{
    if (const auto stopped = m_running.lock())
        markStopped(*stopped);
    const std::shared_ptr<Turn> turn = startTurn(emit);
    if (!turn)
        co_return;
    // The stopped turn's suggestions are asked for the conversation on screen now.
    co_await endTurn(turn, emit);
}

QCoro::Task<> ChatController::regenerate(Emitter emit)
{
    const std::shared_ptr<Turn> turn = startTurn(emit);
    if (!turn)
        co_return;
    QPointer<ChatController> self(this);
    // The first message after the last user message: where the turn to replace begins.
    std::optional<QString> replyStart;
    bool hasQuestion = false;
    const QList<ChatMessage> messages = m_conversations->state().messagesOf(turn->conversation);
    for (qsizetype i = messages.size() - 1; i >= 0 && !hasQuestion; --i) {
        if (messages[i].role == MessageRole::user)
            hasQuestion = true;
        else
            replyStart = messages[i].id.value_or(QString());
    }
    // Without a question there is nothing to ask again; the turn ends all the same.
    if (hasQuestion) {
        try {
            emit(withSending(emit.state(), true));
            if (replyStart)
                m_conversations->send(RemoveMessagesFrom{*replyStart});
            m_conversations->send(SetSuggestions{});
            co_await runPasses(turn);
        } catch (const CancelledError &) {
        } catch (...) {
            qCWarning(lcChat).noquote() << "turn ended:" << errorText(std::current_exception());
        }
    }
    if (self)
        co_await endTurn(turn, emit);
}

std::shared_ptr<ChatController::Turn> ChatController::startTurn(const Emitter &emit)
{
    const std::shared_ptr<LlmClient> client = emit.state().selectedClient();
    if (!client || !m_conversations)
        return {};
    auto turn = std::make_shared<Turn>();
    turn->client = client;
    turn->token = emit.token();
    turn->conversation = m_conversations->state().selectedConversation;
    m_running = turn;
    return turn;
}

QCoro::Task<> ChatController::endTurn(std::shared_ptr<Turn> turn, Emitter emit)
{
    // The common ending, which a superseded turn does not reach: its successor owns the state.
    if (!m_conversations || turn->token.isCancelled())
        co_return;
    QPointer<ChatController> self(this);
    emit(withSending(emit.state(), false));
    co_await suggestionsStep(turn);
    if (self && !turn->token.isCancelled())
        Q_EMIT turnEnded();
}

QCoro::Task<bool> ChatController::titlePath(std::shared_ptr<Turn> turn, QString text)
{
    QPointer<ChatController> self(this);
    LlmRequest request;
    request.messages = {instructionMessage(MessageRole::system, titles::titleInstruction),
                        instructionMessage(MessageRole::user, text)};
    request.options = LlmOptions::forTitle();
    std::optional<QString> title;
    try {
        const LlmResponse response = co_await turn->client->complete(std::move(request), turn->token, m_settings.callLimits());
        title = response.firstContent();
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        // The first message is not lost to a failed title: the conversation gets the default.
        qCWarning(lcChat).noquote() << "title request failed:" << errorText(std::current_exception());
    }
    if (!self || !m_conversations || turn->token.isCancelled())
        co_return false;
    Conversation conversation;
    conversation.id = freshId();
    conversation.title = titles::titleFrom(title);
    // A new conversation keeps the model it was started with.
    conversation.model = conversationModelOf(turn->client->config());
    m_conversations->send(AddConversation{std::move(conversation)});
    co_return true;
}

std::vector<ChatMessage> ChatController::history(const Turn &turn) const
{
    // Messages that never came from a participant (failures, placeholders) are not sent.
    std::vector<ChatMessage> sendable;
    for (const ChatMessage &message : m_conversations->state().messagesOf(turn.conversation)) {
        if (message.role == MessageRole::error || message.role == MessageRole::loading)
            continue;
        sendable.push_back(message);
    }
    auto lastUser = std::find_if(sendable.rbegin(), sendable.rend(),
                                 [](const ChatMessage &m) { return m.role == MessageRole::user; });
    if (lastUser == sendable.rend())
        return {};
    const auto end = lastUser.base(); // one past the last user message
    const auto count = std::min<std::ptrdiff_t>(end - sendable.begin(), m_settings.historyLimit);
    std::vector<ChatMessage> slice;
    for (auto it = end - count; it != end; ++it) {
        ChatMessage copy = *it;
        copy.metadata = attachmentMetadata(copy); // the files go with it; the rest is ours

        slice.push_back(std::move(copy));
    }
    return slice;
}

QCoro::Task<> ChatController::runPasses(std::shared_ptr<Turn> turn)
{
    QPointer<ChatController> self(this);
    turn->outgoing.clear();
    turn->toolAttempts = 0;
    int idlePasses = 0;
    const bool native = turn->client->config().usesNativeTools();
    while (true) {
        turn->token.throwIfCancelled();
        if (!self || !m_conversations)
            co_return;
        LlmRequest request;
        if (native) {
            const NativeToolNames names = nativeToolNames();
            const std::optional<bool> ask = co_await nativeStep(turn, names);
            if (!self)
                co_return;
            if (!ask)
                continue;
            if (!*ask)
                co_return;
            request.messages = nativeturn::requestMessages(m_conversations->state().messagesOf(turn->conversation),
                                                           m_settings.historyLimit);
            request.tools = names.definitions(turn->client->provider());
            request.nativeTools = true;
        } else {
            const ToolCheck check = checkForToolCall(m_conversations->state().messagesOf(turn->conversation), serverTools());
            if (check.outcome == ToolCheck::Outcome::UnknownTool) {
                storeTurnNotice(m_conversations, *turn, toolnotice::notRegistered);
                co_return;
            }
            if (!check.needsModel())
                co_return;
            if (check.toolCall) {
                ToolCallRequest call = *check.toolCall;
                QCoro::Task<ToolStep::End> stepping = m_toolStep->run(turn, std::move(call));
                const ToolStep::End step = co_await std::move(stepping);
                if (!self)
                    co_return;
                if (step == ToolStep::End::EndLoop)
                    co_return;
                if (step == ToolStep::End::RetryPass)
                    continue;
            }

            ChatMessage systemPrompt;
            systemPrompt.role = MessageRole::system;
            systemPrompt.content = buildToolSystemPrompt(m_mcp ? m_mcp->state().allTools() : std::vector<Json>{});
            turn->outgoing.push_back(std::move(systemPrompt));
            for (ChatMessage &message : history(*turn))
                turn->outgoing.push_back(std::move(message));
            request.messages = turn->outgoing;
        }
        request.thinkingBudget = turn->client->config().thinkingBudget;
        bool stored = false;
        const PassEnd end = co_await streamPass(turn, std::move(request), &stored);
        if (!self || end == PassEnd::EndTurn)
            co_return;
        // A model that keeps answering nothing would otherwise be asked forever.
        idlePasses = stored ? 0 : idlePasses + 1;
        if (idlePasses >= m_settings.maxIdlePasses) {
            qCWarning(lcChat) << "turn ended after" << idlePasses << "passes without a reply";
            // A turn that ends in silence says so, instead of looking like one still to come.
            storeTurnNotice(m_conversations, *turn, QString::fromLatin1(noReplyText), MessageRole::error);
            co_return;
        }
    }
}

QCoro::Task<std::optional<bool>> ChatController::nativeStep(std::shared_ptr<Turn> turn, const NativeToolNames &names)
{
    QPointer<ChatController> self(this);
    using Outcome = nativeturn::NativeCheck::Outcome;
    const nativeturn::NativeCheck check
        = nativeturn::checkNativeCalls(m_conversations->state().messagesOf(turn->conversation), names, turn->answeredCalls);
    switch (check.outcome) {
    case Outcome::Done:
        co_return false;
    case Outcome::AskModel:
        co_return true;
    case Outcome::Refuse:
        // Counted like a call, so that a model that keeps calling what cannot run is stopped.
        if (++turn->toolAttempts > m_settings.maxToolAttempts) {
            storeTurnNotice(m_conversations, *turn, toolnotice::maxAttempts(turn->toolAttempts));
            co_return false;
        }
        turn->answeredCalls.insert(check.answerKey);
        // The reply's card for this call says why it did not run.
        ToolStep::recordCall(m_conversations, *turn,
            ToolCallRequest{QString(), check.toolName, std::nullopt, check.callId},
            QCoreApplication::translate("ToolStep", "Not run"), check.refusal);
        m_conversations->send(SaveMessage{turn->conversation,
                                          nativeturn::resultMessage(turn->conversation.id.value_or(QString()), check.callId,
                                                                    check.refusal, QString(), check.toolName)});
        co_return std::nullopt;
    case Outcome::CallTool:
        break;
    }
    ToolCallRequest call = *check.call;
    QCoro::Task<ToolStep::End> stepping = m_toolStep->run(turn, call);
    const ToolStep::End step = co_await std::move(stepping);
    if (!self || step == ToolStep::End::EndLoop)
        co_return false;
    if (step == ToolStep::End::Continue)
        turn->answeredCalls.insert(check.answerKey);
    co_return std::nullopt; // the next call, or the model
}

QCoro::Task<ChatController::PassEnd> ChatController::streamPass(std::shared_ptr<Turn> turn, LlmRequest request,
                                                                bool *storedSomething)
{
    QPointer<ChatController> self(this);
    const QString replyId = freshId();
    const bool native = request.nativeTools;
    ReplyWriter *writer = nullptr;
    ReplyWriter reply(m_settings.clock, m_settings.saveInterval,
                      ReplyWriter::StoreReply([this, self, turn, replyId, native, &writer](const ReplyAssembly &assembly) {
                          if (!self || !m_conversations || turn->token.isCancelled())
                              return;
                          turn->replyId = replyId;
                          m_conversations->send(SaveMessage{
                              turn->conversation,
                              replyMessage(*turn, replyId, assembly, native, writer ? writer->reasoningMs() : std::nullopt)});
                      }));
    writer = &reply;
    // Stores the reply again without the calls whose arguments never completed; tells which.
    const auto storeWithoutIncompleteCalls = [&]() {
        QStringList cut;
        if (!native || !reply.reply().hasToolCalls() || !self || !m_conversations || turn->token.isCancelled())
            return cut;
        ChatMessage message = replyMessage(*turn, replyId, reply.reply(), native, reply.reasoningMs());
        dropIncompleteCalls(message, cut);
        if (!cut.isEmpty())
            m_conversations->send(SaveMessage{turn->conversation, std::move(message)});
        return cut;
    };

    PassEnd end = PassEnd::Continue;
    try {
        auto stream = turn->client->streamComplete(std::move(request), turn->token, m_settings.callLimits());
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            if (!self) {
                reply.abandon();
                co_return PassEnd::EndTurn;
            }
            turn->token.throwIfCancelled();
            const LlmResponse &record = *it;
            if (!record.choices || record.choices->empty()) {
                end = PassEnd::EndTurn; // what was stored so far stays
                break;
            }
            reply.add(record);
        }
    } catch (const CancelledError &) {
        reply.abandon(); // nothing more of a stopped turn is stored
        throw;
    } catch (...) {
        // What arrived is kept, and the failure is shown in the conversation; a call cut off
        // with the reply is not kept as a call.
        reply.finish();
        storeWithoutIncompleteCalls();
        if (self)
            storeTurnNotice(m_conversations, *turn, failureText(std::current_exception()), MessageRole::error);
        throw;
    }
    reply.finish();
    *storedSomething = reply.received();
    if (self && ReplyAssembly::isLengthLimit(reply.reply().finishReason())) {
        // The model stopped at its length limit: the user is told, and a call it was writing is
        // not run (the calls it finished are).
        const QStringList cut = storeWithoutIncompleteCalls();
        QString text = QStringLiteral("The reply stopped at the model's length limit (%1).").arg(*reply.reply().finishReason());
        if (!cut.isEmpty())
            text += QStringLiteral(" Its call of %1 was cut off and not run.").arg(cut.join(QStringLiteral(", ")));
        storeTurnNotice(m_conversations, *turn, text, MessageRole::error);
    }
    co_return end;
}

QCoro::Task<> ChatController::suggestionsStep(std::shared_ptr<Turn> turn)
{
    QPointer<ChatController> self(this);
    if (turn->conversation.isNone())
        co_return;
    // Suggestions follow what the user saw of the conversation: a failure's text is not a
    // message to build on, so the last one that could be sent to a model is used.
    const QList<ChatMessage> messages = m_conversations->state().messagesOf(turn->conversation);
    const auto last = std::find_if(messages.rbegin(), messages.rend(), [](const ChatMessage &message) {
        return message.role != MessageRole::error && message.role != MessageRole::loading;
    });
    if (last == messages.rend())
        co_return;
    LlmRequest request;
    request.messages = {instructionMessage(MessageRole::system, titles::suggestionsInstruction),
                        instructionMessage(MessageRole::user, titles::suggestionsUserText(*last))};
    request.options = LlmOptions::forSuggestions();
    try {
        const LlmResponse response = co_await turn->client->complete(std::move(request), turn->token, m_settings.callLimits());
        const auto content = response.firstContent();
        if (!self || !m_conversations || !content || turn->token.isCancelled())
            co_return;
        m_conversations->send(SetSuggestions{titles::parseSuggestions(*content)});
    } catch (...) {
        // A failed suggestion request leaves the previous suggestions; nothing is reported.
        qCDebug(lcChat).noquote() << "suggestions failed:" << errorText(std::current_exception());
    }
}

} // namespace tessary
