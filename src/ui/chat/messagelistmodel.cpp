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
    m_messages = conversations->state().messages;
    m_hasConversation = !conversations->state().selectedConversation.isNone();
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatMessage &message = m_messages[m_messages.size() - 1 - index.row()];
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
    if (m_conversations && m_conversations->state().messages.size() == m_messages.size() + delta)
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
    const qsizetype count = m_messages.size() + 1;
    beginInsertRows({}, displayRow(row, count), displayRow(row, count));
    m_messages = m_conversations->state().messages; // shared, not copied
    endInsertRows();
}

void MessageListModel::onChanged(int row)
{
    if (!follows(0))
        return;
    m_messages = m_conversations->state().messages;
    const QModelIndex changed = index(displayRow(row, m_messages.size()));
    Q_EMIT dataChanged(changed, changed);
}

void MessageListModel::onRemoved(int row)
{
    if (!follows(-1))
        return;
    const int shown = displayRow(row, m_messages.size());
    beginRemoveRows({}, shown, shown);
    m_messages = m_conversations->state().messages;
    endRemoveRows();
}

void MessageListModel::resetFromStore()
{
    if (!m_conversations)
        return;
    beginResetModel();
    m_messages = m_conversations->state().messages;
    endResetModel();
    const bool has = !m_conversations->state().selectedConversation.isNone();
    if (has != m_hasConversation) {
        m_hasConversation = has;
        Q_EMIT hasConversationChanged();
    }
}

} // namespace tessary::ui
