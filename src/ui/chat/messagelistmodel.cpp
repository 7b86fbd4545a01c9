#include "messagelistmodel.h"

#include "chat/conversationcontroller.h"

#include <QLoggingCategory>

namespace tessary::ui {

Q_LOGGING_CATEGORY(lcMessageList, "tessary.ui.messages")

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
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {{IdRole, "messageId"},       {ContentRole, "content"}, {HasContentRole, "hasContent"},
            {RoleNameRole, "roleName"},  {FromUserRole, "fromUser"}, {IsErrorRole, "isError"}};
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
