/*
 * Mirrors the chat controllers' state into the properties the chat screen binds to, and turns the
 * screen's calls into events for those controllers. State comes in through signals: the read
 * functions recompute a value, compare it with the cached copy and emit a change signal only on a
 * difference. Actions go out after checks on the client and the message, so a refused one sends no
 * event. Files picked for the next message are held here until a new message takes them, and
 * attaching and sending share one notice text.
 */
#include "chatsession.h"

#include "chat/chatcontroller.h"
#include "chat/conversationcontroller.h"
#include "attachmentreader.h"
#include "base/errors.h"
#include "chat/toolstep.h"
#include "llm/attachmentwire.h"
#include "llm/llmclient.h"
#include "llm/llmcontroller.h"
#include "llm/modelcontext.h"
#include "llm/toolprompt.h"
#include "mcp/mcpcontroller.h"

#include <QSet>

#include <algorithm>

namespace tessary::ui {

ChatSession::ChatSession(ConversationController *conversations, ChatController *chat, mcp::McpController *mcp,
                         LlmController *llms, QObject *parent)
    : QObject(parent)
    , m_conversations(conversations)
    , m_chat(chat)
    , m_mcp(mcp)
    , m_llms(llms)
    , m_messages(conversations)
    , m_conversationList(conversations)
    , m_search(conversations)
{
    connect(chat, &StateControllerBase::stateChanged, this, &ChatSession::readChatState);
    connect(chat, &ChatController::toolCallProgressed, &m_messages, &MessageListModel::showToolProgress);
    connect(conversations, &ConversationController::suggestionsChanged, this, &ChatSession::suggestionsChanged);
    // Whether a reply is awaited depends on the last messages, so each change to the list has it
    // worked out again. The three signals can share one loop because their signatures are the
    // same.
    for (auto signal : {&ConversationController::messageInserted, &ConversationController::messageChanged,
             &ConversationController::messageRemoved})
        connect(conversations, signal, this, &ChatSession::readThinking);
    connect(conversations, &ConversationController::selectionChanged, this, &ChatSession::readThinking);
    // suggestions() answers with nothing for an empty conversation, so a change of selection can
    // change its result while the stored suggestions stay the same.
    connect(conversations, &ConversationController::selectionChanged, this, &ChatSession::suggestionsChanged);
    if (mcp)
        connect(mcp, &StateControllerBase::stateChanged, this, &ChatSession::readTools);
    // The menu's figures come from this counter, so the entries are built again whenever it
    // reports a count.
    connect(&m_toolTokens, &ToolTokens::counted, this, &ChatSession::readTools);
    if (llms) {
        m_modelChoice.emplace(conversations, llms);
        connect(llms, &StateControllerBase::stateChanged, this, &ChatSession::modelChoicesChanged);
    }
    // The signals above tell only of later changes, so the present state is read once here.
    // readTools() needs its own call: readChatState() reaches it only when the model name differs
    // from the empty one it starts with.
    readChatState();
    readTools();
}

QStringList ChatSession::suggestions() const
{
    // The store keeps the last turn's suggestions across a change of conversation; a new,
    // empty conversation shows none of them.
    if (!m_conversations || m_conversations->state().messages.isEmpty())
        return {};
    return m_conversations->state().suggestions;
}

bool ChatSession::send(const QString &text)
{
    return sendReplacing(text, std::nullopt);
}

bool ChatSession::resend(const QString &messageId, const QString &text)
{
    // An empty id would still fill the optional, and the text would go on as a replacement of no
    // message instead of being refused.
    if (messageId.isEmpty())
        return false;
    return sendReplacing(text, messageId);
}

// The common path of send() and resend(): without `replaces` the message is new and takes the
// files waiting here, with it the message takes those of the stored one. Each refusal comes before
// the first event, so false leaves the conversation and the waiting files as they were.
bool ChatSession::sendReplacing(const QString &text, std::optional<QString> replaces)
{
    const QString trimmed = text.trimmed();
    if (!m_hasClient || !m_conversations || !m_chat)
        return false;
    ChatMessage message;
    message.content = trimmed;
    if (replaces) {
        // An edited question keeps the files it was asked with.
        for (const ChatMessage &stored : m_conversations->state().messages)
            if (stored.id == replaces)
                message.metadata = attachmentMetadata(stored);
    } else {
        setAttachments(message, m_attachments);
    }
    // Metadata counts as something to send: blank text with a file goes out, blank text alone does
    // not.
    if (trimmed.isEmpty() && !message.metadata)
        return false;
    const std::shared_ptr<LlmClient> &client = m_chat->state().selectedClient();
    if (hasImages(message) && client && !attachmentwire::takesImages(client->provider())) {
        setAttachmentNotice(tr("The model service %1 takes no images: remove them or choose another model.")
                                .arg(providerName(client->provider())));
        return false;
    }
    m_conversations->send(SetSuggestions{});
    m_chat->send(SendMessage{std::move(message), std::move(replaces)});
    // `replaces` still tells the two cases apart after the move above, since a moved-from
    // std::optional keeps its engaged state. After a resend the waiting files stay, as they belong
    // to the next new message.
    if (!replaces && !m_attachments.empty()) {
        m_attachments.clear();
        Q_EMIT attachmentsChanged();
    }
    setAttachmentNotice(QString());
    return true;
}

QVariantList ChatSession::attachments() const
{
    QVariantList list;
    for (const Attachment &attachment : m_attachments)
        list.append(attachmentreader::shown(attachment));
    return list;
}

bool ChatSession::attach(const QUrl &file)
{
    if (!file.isLocalFile()) {
        setAttachmentNotice(tr("Only files on this computer can be attached."));
        return false;
    }
    if (m_attachments.size() >= size_t(attachmentreader::maxPerMessage)) {
        setAttachmentNotice(tr("A message takes at most %1 files.").arg(attachmentreader::maxPerMessage));
        return false;
    }
    try {
        // read() throws before anything is appended, so a refused file leaves the list unchanged.
        m_attachments.push_back(attachmentreader::read(file.toLocalFile()));
    } catch (const Error &error) {
        setAttachmentNotice(error.message());
        return false;
    }
    setAttachmentNotice(QString());
    Q_EMIT attachmentsChanged();
    return true;
}

int ChatSession::attachFiles(const QList<QUrl> &files)
{
    int attached = 0;
    QString refused;
    for (const QUrl &file : files) {
        if (attach(file))
            ++attached;
        else if (refused.isEmpty())
            refused = m_attachmentNotice; // the first refusal stays shown
    }
    // Each attach() sets or clears the notice, so a later success would wipe an earlier refusal.
    // Of three files with the second refused, the third clears the notice, this line puts it back,
    // and the result is 2.
    setAttachmentNotice(refused);
    return attached;
}

void ChatSession::removeAttachment(int index)
{
    if (index < 0 || size_t(index) >= m_attachments.size())
        return;
    m_attachments.erase(m_attachments.begin() + index);
    Q_EMIT attachmentsChanged();
}

void ChatSession::setAttachmentNotice(const QString &notice)
{
    if (notice == m_attachmentNotice)
        return;
    m_attachmentNotice = notice;
    Q_EMIT attachmentNoticeChanged();
}

void ChatSession::regenerate()
{
    if (m_hasClient && m_chat)
        m_chat->send(RegenerateReply{});
}

void ChatSession::stop()
{
    if (!m_chat)
        return;
    m_chat->send(StopTurn{});
}

QStringList ChatSession::modelChoices() const
{
    QStringList names;
    // Each config adds a row, even one with neither name nor model, because modelChoice() and
    // chooseModel() use the row as the index into the same configs.
    if (m_llms)
        for (const LlmConfig &config : m_llms->state().configs)
            names.append(config.name.value_or(config.model.value_or(QString())));
    return names;
}

int ChatSession::modelChoice() const
{
    if (!m_llms)
        return -1;
    const std::vector<LlmConfig> &configs = m_llms->state().configs;
    // Found by comparing whole configs, so of two equal ones the first row is reported.
    const auto found = std::find(configs.cbegin(), configs.cend(), m_llms->state().selected);
    return found == configs.cend() ? -1 : int(found - configs.cbegin());
}

void ChatSession::chooseModel(int index)
{
    if (!m_llms || !m_modelChoice || index < 0 || size_t(index) >= m_llms->state().configs.size())
        return;
    m_modelChoice->choose(m_llms->state().configs[size_t(index)]);
}

void ChatSession::readChatState()
{
    if (!m_chat)
        return;
    // The three values are taken before the first signal, so a handler that changes the chat's
    // state cannot mix old and new ones here. Each cached member is set before its signal, and a
    // handler reading the property gets the new value.
    const std::shared_ptr<LlmClient> &client = m_chat->state().selectedClient();
    const bool hasClient = client != nullptr;
    const bool sending = m_chat->state().isSending;
    const QString modelName = client ? client->config().model.value_or(QString()) : QString();
    if (hasClient != m_hasClient) {
        m_hasClient = hasClient;
        Q_EMIT hasClientChanged();
    }
    if (sending != m_sending) {
        m_sending = sending;
        Q_EMIT sendingChanged();
    }
    if (modelName != m_modelName) {
        m_modelName = modelName;
        Q_EMIT modelNameChanged();
        readTools(); // another model, another context size
    }
    readThinking();
}

namespace {

// Whether the last reply's native calls are not all answered by the results stored after it.
bool awaitsNativeResult(const QList<ChatMessage> &messages)
{
    // Walks back from the newest message, gathering the ids of results until the reply that made
    // the calls. If a reply calls a and b and only a has its result, b is not in the set and the
    // answer is true; once b's result is stored it is false.
    QSet<QString> answered;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role == MessageRole::tool) {
            answered.insert(it->toolCallId.value_or(QString()));
            continue;
        }
        if (it->role == MessageRole::system)
            continue; // a notice of a call (allowed by a rule, edited arguments)
        // A user's message, or a reply without native calls, ends the walk: the results passed so
        // far have no calls to be checked against.
        if (it->role != MessageRole::assistant || !it->toolCalls)
            return false;
        return std::any_of(it->toolCalls->begin(), it->toolCalls->end(),
            [&](const ToolCall &call) { return !answered.contains(call.id.value_or(QString())); });
    }
    return false;
}

} // namespace

void ChatSession::readThinking()
{
    // A reply is awaited while a turn runs and the conversation does not end in one: after the
    // user's message, after a notice, or after a tool call that has run (its result went to
    // the model). A call still waiting for the user's answer is not the model thinking.
    bool thinking = false;
    if (m_sending && m_conversations) {
        const QList<ChatMessage> &messages = m_conversations->state().messages;
        thinking = messages.isEmpty() || messages.constLast().role != MessageRole::assistant
            || ToolStep::callRecorded(messages.constLast());
        // Native calls are answered by results stored after their reply: while one of them has
        // none yet, a call is running or waiting for the user's answer.
        if (thinking && !messages.isEmpty() && messages.constLast().role == MessageRole::tool)
            thinking = !awaitsNativeResult(messages);
    }
    if (thinking != m_thinking) {
        m_thinking = thinking;
        Q_EMIT thinkingChanged();
    }
}

void ChatSession::readTools()
{
    std::vector<std::pair<QString, std::vector<Json>>> servers;
    if (m_mcp)
        for (const auto &[server, tools] : m_mcp->state().tools)
            servers.emplace_back(server, tools);
    std::optional<qint64> contextWindow;
    // A model given the tools in the tool-use prompt carries that whole prompt with each request;
    // for the providers' own tool definitions the tools' parts stand for them.
    std::optional<qsizetype> requestTotal;
    if (m_chat)
        if (const std::shared_ptr<LlmClient> &client = m_chat->state().selectedClient()) {
            contextWindow = contextWindowOf(client->config().provider.value_or(QString()), client->config().model.value_or(QString()));
            if (!client->config().usesNativeTools() && m_mcp && !servers.empty())
                requestTotal = m_toolTokens.countText(buildToolSystemPrompt(m_mcp->state().allTools()));
        }
    // hasTools() counts the menu's rows, so the old answer must be taken before setEntries()
    // replaces them.
    const bool had = hasTools();
    // Without a selected client the context window stays empty, and without a tool-use prompt so
    // does the total; the entries are set all the same.
    m_toolMenu.setEntries(ToolMenuModel::entriesOf(
                              servers, [this](const Json &tool) { return m_toolTokens.count(tool); }, contextWindow),
                          requestTotal);
    if (hasTools() != had)
        Q_EMIT hasToolsChanged();
}

} // namespace tessary::ui
