#include "chatsession.h"

#include "chat/chatcontroller.h"
#include "chat/conversationcontroller.h"
#include "mcp/mcpcontroller.h"

namespace tessary::ui {

namespace {

// A server's texts are shown as given, but bounded: a menu is no place for a novel.
constexpr qsizetype maxToolTextLength = 2000;

QString shownText(const Json *value)
{
    if (!value)
        return {};
    QString text = value->is_string() ? QString::fromStdString(value->get<std::string>())
                                      : QString::fromStdString(value->dump());
    if (text.size() > maxToolTextLength)
        text = text.left(maxToolTextLength) + QStringLiteral("…");
    return text;
}

QString richLine(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

} // namespace

ChatSession::ChatSession(ConversationController *conversations, ChatController *chat, mcp::McpController *mcp,
                         QObject *parent)
    : QObject(parent)
    , m_conversations(conversations)
    , m_chat(chat)
    , m_mcp(mcp)
    , m_messages(conversations)
    , m_conversationList(conversations)
{
    connect(chat, &StateControllerBase::stateChanged, this, &ChatSession::readChatState);
    connect(conversations, &ConversationController::suggestionsChanged, this, &ChatSession::suggestionsChanged);
    if (mcp)
        connect(mcp, &StateControllerBase::stateChanged, this, &ChatSession::readTools);
    readChatState();
    readTools();
}

QStringList ChatSession::suggestions() const
{
    return m_conversations ? m_conversations->state().suggestions : QStringList();
}

bool ChatSession::send(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !m_hasClient || !m_conversations || !m_chat)
        return false;
    m_conversations->send(SetSuggestions{});
    ChatMessage message;
    message.content = trimmed;
    m_chat->send(SendMessage{std::move(message)});
    return true;
}

void ChatSession::stop()
{
    if (!m_chat)
        return;
    m_chat->send(StopTurn{});
}

void ChatSession::readChatState()
{
    if (!m_chat)
        return;
    const bool hasClient = m_chat->state().selectedClient() != nullptr;
    const bool sending = m_chat->state().isSending;
    if (hasClient != m_hasClient) {
        m_hasClient = hasClient;
        Q_EMIT hasClientChanged();
    }
    if (sending != m_sending) {
        m_sending = sending;
        Q_EMIT sendingChanged();
    }
}

QString ChatSession::toolsText(const std::vector<Json> &tools)
{
    QString text;
    for (const Json &tool : tools) {
        if (!tool.is_object())
            continue;
        const auto name = tool.find("name");
        const auto description = tool.find("description");
        text += QStringLiteral("<b>") + richLine(shownText(name != tool.end() ? &*name : nullptr))
                + QStringLiteral("</b><br>") + richLine(shownText(description != tool.end() ? &*description : nullptr))
                + QStringLiteral("<br>");
    }
    return text;
}

void ChatSession::readTools()
{
    QVariantList menu;
    if (m_mcp) {
        for (const auto &[server, tools] : m_mcp->state().tools)
            menu.append(QVariantMap{{QStringLiteral("server"), server}, {QStringLiteral("toolsText"), toolsText(tools)}});
    }
    if (menu != m_toolMenu) {
        m_toolMenu = std::move(menu);
        Q_EMIT toolMenuChanged();
    }
}

} // namespace tessary::ui
