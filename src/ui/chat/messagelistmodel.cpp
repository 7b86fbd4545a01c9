#include "messagelistmodel.h"

#include "chat/chatturn.h"
#include "chat/conversationcontroller.h"
#include "chat/functiontag.h"
#include "chat/toolstep.h"

#include <QLoggingCategory>

namespace tessary::ui {

Q_LOGGING_CATEGORY(lcMessageList, "tessary.ui.messages")

namespace {

std::optional<FunctionTag> toolCallOf(const ChatMessage &message)
{
    // Most messages call nothing; the pattern is not worth running on them at every piece.
    if (!message.content || !message.content->contains(QLatin1String("<function")))
        return std::nullopt;
    return findFunctionTag(*message.content);
}

QString callField(const ChatMessage &message, const char *field)
{
    if (!message.metadata || !message.metadata->is_object())
        return {};
    const auto call = message.metadata->find(ToolStep::CallKey);
    if (call == message.metadata->end() || !call->is_object())
        return {};
    const auto value = call->find(field);
    return value != call->end() && value->is_string() ? toQString(value->get<std::string>()) : QString();
}

} // namespace

MessageListModel::MessageListModel(ConversationController *conversations, QObject *parent)
    : QAbstractListModel(parent)
    , m_conversations(conversations)
{
    connect(conversations, &ConversationController::messageInserted, this, &MessageListModel::onInserted);
    connect(conversations, &ConversationController::messageChanged, this, &MessageListModel::onChanged);
    connect(conversations, &ConversationController::messageRemoved, this, &MessageListModel::onRemoved);
    connect(conversations, &ConversationController::selectionChanged, this, &MessageListModel::resetFromStore);
    m_count = int(conversations->state().messages.size());
    m_hasConversation = !conversations->state().selectedConversation.isNone();
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

const ChatMessage *MessageListModel::messageAt(int row) const
{
    if (!m_conversations)
        return nullptr;
    int storeRow = displayRow(row, m_count);
    if (m_changeDelta != 0 && storeRow >= m_changeRow) {
        if (m_changeDelta < 0 && storeRow == m_changeRow)
            return nullptr; // already gone from the store
        storeRow += m_changeDelta;
    }
    const QList<ChatMessage> &messages = m_conversations->state().messages;
    return storeRow >= 0 && storeRow < messages.size() ? &messages[storeRow] : nullptr;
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
        return QString(*message.content).replace(functionTagPattern(), QString()).trimmed();
    case ToolNameRole:
        if (const auto call = toolCallOf(message))
            return call->name;
        return QString();
    case ToolArgumentsRole:
        if (const auto call = toolCallOf(message))
            return call->arguments.trimmed();
        return QString();
    case ToolServerRole:
        return callField(message, "server");
    case ToolAllowedRole:
        return callField(message, "allowed");
    case ToolResultRole:
        return callField(message, "result");
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {{IdRole, "messageId"}, {ContentRole, "content"}, {HasContentRole, "hasContent"}, {RoleNameRole, "roleName"},
        {FromUserRole, "fromUser"}, {IsErrorRole, "isError"}, {IsNoticeRole, "isNotice"}, {StoppedRole, "stopped"},
        {ProseRole, "prose"}, {ToolNameRole, "toolName"}, {ToolArgumentsRole, "toolArguments"},
        {ToolServerRole, "toolServer"}, {ToolAllowedRole, "toolAllowed"}, {ToolResultRole, "toolResult"}};
}

bool MessageListModel::follows(qsizetype delta)
{
    if (m_conversations && m_conversations->state().messages.size() == m_count + delta)
        return true;
    // Only a store whose list was not the selection's would get here; start over from it.
    qCWarning(lcMessageList) << "message list out of step with the store; reloading it";
    resetFromStore();
    return false;
}

void MessageListModel::onInserted(int row)
{
    if (!follows(1))
        return;
    const int shown = displayRow(row, m_count + 1);
    m_changeRow = row;
    m_changeDelta = 1;
    beginInsertRows({}, shown, shown);
    ++m_count;
    m_changeDelta = 0;
    endInsertRows();
}

void MessageListModel::onChanged(int row)
{
    if (!follows(0))
        return;
    const QModelIndex changed = index(displayRow(row, m_count));
    Q_EMIT dataChanged(changed, changed);
}

void MessageListModel::onRemoved(int row)
{
    if (!follows(-1))
        return;
    const int shown = displayRow(row, m_count);
    m_changeRow = row;
    m_changeDelta = -1;
    beginRemoveRows({}, shown, shown);
    --m_count;
    m_changeDelta = 0;
    endRemoveRows();
}

void MessageListModel::resetFromStore()
{
    if (!m_conversations)
        return;
    beginResetModel();
    m_count = int(m_conversations->state().messages.size());
    m_changeDelta = 0;
    endResetModel();
    const bool has = !m_conversations->state().selectedConversation.isNone();
    if (has != m_hasConversation) {
        m_hasConversation = has;
        Q_EMIT hasConversationChanged();
    }
}

} // namespace tessary::ui
