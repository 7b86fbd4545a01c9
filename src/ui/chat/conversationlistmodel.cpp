#include "conversationlistmodel.h"

#include "chat/conversationcontroller.h"

#include <QLoggingCategory>

namespace tessary::ui {

Q_LOGGING_CATEGORY(lcConversationList, "tessary.ui.conversations")

ConversationListModel::ConversationListModel(ConversationController *conversations, QObject *parent)
    : QAbstractListModel(parent)
    , m_conversations(conversations)
{
    connect(conversations, &ConversationController::conversationInserted, this, &ConversationListModel::onInserted);
    connect(conversations, &ConversationController::conversationRemoved, this, &ConversationListModel::onRemoved);
    connect(conversations, &ConversationController::selectionChanged, this, &ConversationListModel::onSelectionChanged);
    m_list = conversations->state().conversations;
    m_selectedId = conversations->state().selectedConversation.id.value_or(QString());
}

int ConversationListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_list.size());
}

const Conversation *ConversationListModel::at(int row) const
{
    if (row < 0 || row >= m_list.size())
        return nullptr;
    return &m_list[m_list.size() - 1 - row];
}

QVariant ConversationListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Conversation &conversation = *at(index.row());
    const QString id = conversation.id.value_or(QString());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return conversation.title.value_or(QString());
    case SelectedRole:
        return !id.isEmpty() && id == m_selectedId;
    case KeyRole:
        return id + QLatin1Char('-') + QString::number(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationListModel::roleNames() const
{
    return {{TitleRole, "title"}, {SelectedRole, "selected"}, {KeyRole, "key"}};
}

void ConversationListModel::select(int row)
{
    if (const Conversation *conversation = at(row); conversation && m_conversations)
        m_conversations->send(SelectConversation{*conversation});
}

void ConversationListModel::remove(int row)
{
    if (const Conversation *conversation = at(row); conversation && m_conversations)
        m_conversations->send(DeleteConversation{*conversation});
}

void ConversationListModel::createNew()
{
    if (m_conversations)
        m_conversations->send(SelectConversation{Conversation{}});
}

bool ConversationListModel::follows(qsizetype delta)
{
    if (m_conversations && m_conversations->state().conversations.size() == m_list.size() + delta)
        return true;
    // Several rows went at once (a stored list holding one id twice): start over from the store.
    qCDebug(lcConversationList) << "conversation list reloaded";
    resetFromStore();
    return false;
}

void ConversationListModel::onInserted(int index)
{
    if (!follows(1))
        return;
    const int row = displayRow(index, m_list.size() + 1);
    beginInsertRows({}, row, row);
    m_list = m_conversations->state().conversations;
    endInsertRows();
    keysShiftedFrom(row + 1);
}

void ConversationListModel::onRemoved(int index)
{
    if (!follows(-1))
        return;
    const int row = displayRow(index, m_list.size());
    beginRemoveRows({}, row, row);
    m_list = m_conversations->state().conversations;
    endRemoveRows();
    keysShiftedFrom(row);
}

void ConversationListModel::keysShiftedFrom(int first)
{
    if (first < m_list.size())
        Q_EMIT dataChanged(index(first), index(int(m_list.size()) - 1), {KeyRole});
}

void ConversationListModel::onSelectionChanged()
{
    if (!m_conversations)
        return;
    const QString previous = std::exchange(m_selectedId, m_conversations->state().selectedConversation.id.value_or(QString()));
    selectedRowChanged(previous);
    selectedRowChanged(m_selectedId);
}

void ConversationListModel::selectedRowChanged(const QString &id)
{
    if (id.isEmpty())
        return;
    for (qsizetype i = 0; i < m_list.size(); ++i) {
        if (m_list[i].id.value_or(QString()) == id) {
            const QModelIndex changed = index(displayRow(i, m_list.size()));
            Q_EMIT dataChanged(changed, changed, {SelectedRole});
        }
    }
}

void ConversationListModel::resetFromStore()
{
    if (!m_conversations)
        return;
    beginResetModel();
    m_list = m_conversations->state().conversations;
    m_selectedId = m_conversations->state().selectedConversation.id.value_or(QString());
    endResetModel();
}

} // namespace tessary::ui
