/*
 * Shows the selected conversation's messages as rows and works out what the screen needs of each:
 * its text without the call element, cards for its tool calls, its reasoning and its files. These
 * are derived from the stored message on every read and not cached. Only the progress of a running
 * tool call is kept here, and it is merged into the cards of the reply it belongs to. The store's
 * signals drive single rows, while a change of selection reloads them all.
 */
#include "messagelistmodel.h"

#include "attachmentreader.h"
#include "chat/chatturn.h"
#include "chat/conversationcontroller.h"
#include "chat/functiontag.h"
#include "chat/toolstep.h"
#include "llm/nativewire.h"

#include <algorithm>

namespace tessary::ui {

namespace {

// A result implies that the message has content, which ProseRole relies on when it dereferences
// it.
std::optional<FunctionTag> toolCallOf(const ChatMessage &message)
{
    // Most messages call nothing; the pattern is not worth running on them at every piece.
    if (!message.content || !message.content->contains(QLatin1String("<function")))
        return std::nullopt;
    return findFunctionTag(*message.content);
}

QString textField(const Json &object, const char *field)
{
    // A missing field, one that is not a string, or a record that is no object reads as empty, so
    // a card shows a blank instead of get() throwing on the type.
    const auto value = object.is_object() ? object.find(field) : object.end();
    return value != object.end() && value->is_string() ? toQString(value->get<std::string>()) : QString();
}

// Gives a null Json when there is nothing under `key`; callers test the type before they use it.
Json metadataField(const ChatMessage &message, const char *key)
{
    if (!message.metadata || !message.metadata->is_object())
        return Json();
    const auto value = message.metadata->find(key);
    return value != message.metadata->end() ? *value : Json();
}

QVariantMap callCard(const QString &tool, const QString &arguments, const Json &record)
{
    // The tool name in the record wins over the one in the call. A call without a record still
    // gets its card, with server, allowed and result empty.
    const QString recorded = textField(record, "tool");
    return {{QStringLiteral("tool"), recorded.isEmpty() ? tool : recorded}, {QStringLiteral("arguments"), arguments},
        {QStringLiteral("server"), textField(record, "server")},
        {QStringLiteral("allowed"), textField(record, "allowed")},
        {QStringLiteral("result"), textField(record, "result")}};
}

// Native calls from the reply's calls and their records by id; a prompt-form call from the
// element in its text and its one record.
QVariantList toolCallsOf(const ChatMessage &message)
{
    QVariantList cards;
    // Native calls come first: when a message has them, its text is not searched for a call
    // element.
    if (message.toolCalls && !message.toolCalls->empty()) {
        const Json records = metadataField(message, ToolStep::CallsKey);
        for (const ToolCall &call : *message.toolCalls) {
            const std::string id = toStd(call.id.value_or(QString()));
            // The key is checked first because a const Json object must not be indexed by a key it
            // lacks.
            const Json record = records.is_object() && records.contains(id) ? records[id] : Json();
            const QString name = call.function ? call.function->name.value_or(QString()) : QString();
            const QString arguments
                = call.function ? call.function->arguments.value_or(QString()).trimmed() : QString();
            QVariantMap card = callCard(name, arguments, record);
            // addProgress() finds the running call's card by this id. A card made from the text
            // has none.
            card.insert(QStringLiteral("callId"), call.id.value_or(QString()));
            cards.append(card);
        }
        return cards;
    }
    if (const auto call = toolCallOf(message))
        cards.append(callCard(call->name, call->arguments.trimmed(), metadataField(message, ToolStep::CallKey)));
    return cards;
}

// The running call's card in `cards` gains its progress.
void addProgress(QVariantList &cards, const ToolCallProgress &progress)
{
    for (QVariant &entry : cards) {
        QVariantMap card = entry.toMap();
        // Progress without a call id goes to the first card, which for a call written in the text
        // is the only one.
        if (progress.callId && card.value(QStringLiteral("callId")).toString() != *progress.callId)
            continue;
        const bool known = progress.total && *progress.total > 0;
        card.insert(QStringLiteral("running"), true);
        // Progress 3 of 4 gives 0.75, and 5 of 4 is held at 1.0. A total that is absent or not
        // above zero gives -1, which also keeps the division from a zero total.
        card.insert(
            QStringLiteral("fraction"), known ? std::clamp(progress.progress / *progress.total, 0.0, 1.0) : -1.0);
        QString message = progress.message;
        if (message.isEmpty() && known)
            message = MessageListModel::tr("%1 of %2").arg(progress.progress).arg(*progress.total);
        card.insert(QStringLiteral("progressMessage"), message);
        // toMap() returned a copy, so the changed card has to be put back into the list.
        entry = card;
        return;
    }
}

QString reasoningOf(const ChatMessage &message)
{
    return message.metadata ? textField(*message.metadata, nativewire::reasoningKey) : QString();
}

} // namespace

MessageListModel::MessageListModel(ConversationController *conversations, QObject *parent)
    : ReversedStoreModel(parent)
    , m_conversations(conversations)
{
    // The `row` these signals carry is the store's index; the base class turns it into a row of
    // this reversed list.
    connect(conversations, &ConversationController::messageInserted, this, [this](int row) { storeInserted(row); });
    connect(conversations, &ConversationController::messageChanged, this, [this](int row) { storeChanged(row); });
    connect(conversations, &ConversationController::messageRemoved, this, [this](int row) { storeRemoved(row); });
    connect(conversations, &ConversationController::selectionChanged, this, &MessageListModel::resetFromStore);
    reload();
    // Sets the starting value without a signal, so that resetFromStore() reports only a real
    // change.
    m_hasConversation = !conversations->state().selectedConversation.isNone();
}

int MessageListModel::rowOfMessage(const QString &id) const
{
    if (!m_conversations || id.isEmpty())
        return -1;
    const QList<ChatMessage> &messages = m_conversations->state().messages;
    // Searches from the newest message back and returns the row, not the store's index.
    for (qsizetype i = messages.size() - 1; i >= 0; --i)
        if (messages[i].id == id)
            return rowOf(i);
    return -1;
}

void MessageListModel::showToolProgress(const ToolCallProgress &progress)
{
    // The reply that showed progress until now is noted before m_progress is overwritten, since
    // its card has to be drawn again without it.
    const QString before = m_progress ? m_progress->replyId : QString();
    if (progress.running)
        m_progress = progress;
    else
        m_progress.reset();
    // When progress passes from reply A to reply B, both rows are refreshed; when it stays with A,
    // the loop ends after one. At the first progress `before` is empty and matches no row.
    for (const QString &id : {before, progress.replyId}) {
        const int row = rowOfMessage(id);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {ToolCallsRole});
        if (before == progress.replyId)
            break;
    }
}

qsizetype MessageListModel::storeCount() const
{
    return m_conversations ? m_conversations->state().messages.size() : 0;
}

const ChatMessage *MessageListModel::messageAt(int row) const
{
    const qsizetype index = storeIndex(row);
    // Points into the store's list, so it holds only until the messages change.
    return index >= 0 ? &m_conversations->state().messages[index] : nullptr;
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatMessage *found = messageAt(index.row());
    if (!found)
        return {};
    const ChatMessage &message = *found;
    switch (role) {
    case IdRole:
        return message.id.value_or(QString());
    case Qt::DisplayRole:
    case ContentRole:
        return message.content.value_or(QString());
    case HasContentRole:
        return message.content.has_value();
    case RoleNameRole:
        return message.role ? roleName(*message.role) : QString();
    case FromUserRole:
        return message.role == MessageRole::user;
    case IsErrorRole:
        return message.role == MessageRole::error;
    case IsNoticeRole:
        return message.role == MessageRole::system;
    case StoppedRole:
        return isStoppedReply(message);
    case ProseRole:
        if (!toolCallOf(message))
            return message.content.value_or(QString());
        // Removes every call element the pattern matches, not only the one toolCallOf() found, and
        // trims what is left.
        return QString(*message.content).replace(functionTagPattern(), QString()).trimmed();
    case ToolCallsRole: {
        QVariantList cards = toolCallsOf(message);
        // Progress is added to the fresh cards at each read, so the stored message never contains
        // it and it is gone once m_progress is reset.
        if (m_progress && message.id == m_progress->replyId)
            addProgress(cards, *m_progress);
        return cards;
    }
    case IsToolResultRole:
        return message.role == MessageRole::tool;
    case ReasoningRole:
        return reasoningOf(message);
    case ReasoningMsRole: {
        const Json ms = metadataField(message, nativewire::reasoningMsKey);
        // -1 says that no time was recorded, which keeps it apart from a time of zero.
        return ms.is_number() ? ms.get<qint64>() : qint64(-1);
    }
    case ReasoningNowRole:
        // True while a reply has reasoning but neither text nor native calls yet; the first of
        // either turns it false.
        return !reasoningOf(message).isEmpty() && message.content.value_or(QString()).isEmpty()
            && !(message.toolCalls && !message.toolCalls->empty());
    case AttachmentsRole: {
        QVariantList list;
        for (const Attachment &attachment : attachmentsOf(message))
            list.append(attachmentreader::shown(attachment));
        return list;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {{IdRole, "messageId"}, {ContentRole, "content"}, {HasContentRole, "hasContent"}, {RoleNameRole, "roleName"},
        {FromUserRole, "fromUser"}, {IsErrorRole, "isError"}, {IsNoticeRole, "isNotice"}, {StoppedRole, "stopped"},
        {ProseRole, "prose"}, {ToolCallsRole, "toolCalls"}, {IsToolResultRole, "isToolResult"},
        {ReasoningRole, "reasoning"}, {ReasoningMsRole, "reasoningMs"}, {ReasoningNowRole, "reasoningNow"},
        {AttachmentsRole, "attachments"}};
}

void MessageListModel::resetFromStore()
{
    if (!m_conversations)
        return;
    // The rows are reloaded before hasConversationChanged() goes out, so its handlers already find
    // the new conversation's messages.
    reload();
    const bool has = !m_conversations->state().selectedConversation.isNone();
    if (has != m_hasConversation) {
        m_hasConversation = has;
        Q_EMIT hasConversationChanged();
    }
}

} // namespace tessary::ui
