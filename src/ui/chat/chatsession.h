#pragma once

// ChatSession: what the chat screen sees of the chat engine. It says whether a model is ready
// and whether a turn runs, holds the suggestions, the tools menu's entries and the two list
// models, and turns the screen's actions into the controllers' events. QML reads it and calls
// its methods; it never writes a controller's state.

#include "conversationlistmodel.h"
#include "messagelistmodel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tessary {
class ChatController;
class ConversationController;
namespace mcp {
class McpController;
}
} // namespace tessary

namespace tessary::ui {

class ChatSession : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application frame")
    // A model client is selected: without one nothing can be sent.
    Q_PROPERTY(bool hasClient READ hasClient NOTIFY hasClientChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(QStringList suggestions READ suggestions NOTIFY suggestionsChanged)
    // One entry per running MCP server, in order: {server, toolsText}, where toolsText is rich
    // text listing each tool's name in bold and its description (everything escaped).
    Q_PROPERTY(QVariantList toolMenu READ toolMenu NOTIFY toolMenuChanged)
    Q_PROPERTY(tessary::ui::MessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(tessary::ui::ConversationListModel *conversations READ conversations CONSTANT)

public:
    // The controllers must outlive the session; `mcp` may be null (no tools menu).
    ChatSession(ConversationController *conversations, ChatController *chat, mcp::McpController *mcp,
                QObject *parent = nullptr);

    bool hasClient() const { return m_hasClient; }
    bool sending() const { return m_sending; }
    QStringList suggestions() const;
    QVariantList toolMenu() const { return m_toolMenu; }
    MessageListModel *messages() { return &m_messages; }
    ConversationListModel *conversations() { return &m_conversationList; }

    // Sends `text` trimmed as the next message: clears the suggestions, then starts a turn.
    // Returns false, sending nothing, when the trimmed text is empty or no model is ready, so
    // the caller keeps what was typed.
    Q_INVOKABLE bool send(const QString &text);
    // Stops the running turn.
    Q_INVOKABLE void stop();

    // The rich text of one server's tools, as the tools menu shows it.
    static QString toolsText(const std::vector<Json> &tools);

Q_SIGNALS:
    void hasClientChanged();
    void sendingChanged();
    void suggestionsChanged();
    void toolMenuChanged();

private:
    void readChatState();
    void readTools();

    QPointer<ConversationController> m_conversations;
    QPointer<ChatController> m_chat;
    QPointer<mcp::McpController> m_mcp;
    MessageListModel m_messages;
    ConversationListModel m_conversationList;
    bool m_hasClient = false;
    bool m_sending = false;
    QVariantList m_toolMenu;
};

} // namespace tessary::ui
