#include "messagelistmodel.h"

#include "chat/chatturn.h"
#include "chat/conversationcontroller.h"
#include "chat/functiontag.h"
#include "chat/toolstep.h"

namespace tessary::ui {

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
    : ReversedStoreModel(parent)
    , m_conversations(conversations)
{
    connect(conversations, &ConversationController::messageInserted, this, [this](int row) { storeInserted(row); });
    connect(conversations, &ConversationController::messageChanged, this, [this](int row) { storeChanged(row); });
    connect(conversations, &ConversationController::messageRemoved, this, [this](int row) { storeRemoved(row); });
    connect(conversations, &ConversationController::selectionChanged, this, &MessageListModel::resetFromStore);
    reload();
    m_hasConversation = !conversations->state().selectedConversation.isNone();
}

qsizetype MessageListModel::storeCount() const
{
    return m_conversations ? m_conversations->state().messages.size() : 0;
}

const ChatMessage *MessageListModel::messageAt(int row) const
{
    const qsizetype index = storeIndex(row);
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

void MessageListModel::resetFromStore()
{
    if (!m_conversations)
        return;
    reload();
    const bool has = !m_conversations->state().selectedConversation.isNone();
    if (has != m_hasConversation) {
        m_hasConversation = has;
        Q_EMIT hasConversationChanged();
    }
}

} // namespace tessary::ui
