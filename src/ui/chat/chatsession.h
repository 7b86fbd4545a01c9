#pragma once

// ChatSession: what the chat screen sees of the chat engine. It says whether a model is ready
// and whether a turn runs, holds the suggestions, the tools menu's entries and the two list
// models, and turns the screen's actions into the controllers' events. QML reads it and calls
// its methods; it never writes a controller's state.

#include "chat/conversationmodelchoice.h"
#include "conversationlistmodel.h"
#include "searchresultsmodel.h"
#include "messagelistmodel.h"
#include "toolmenumodel.h"
#include "model/attachment.h"

#include "llm/tooltokens.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tessary {
class ChatController;
class ConversationController;
class LlmController;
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
    // The selected model's name, as the bar shows it; empty without one.
    Q_PROPERTY(QString modelName READ modelName NOTIFY modelNameChanged)
    // The configured models by name, for the bar's model menu, and the row of the selected one
    // (-1 when none of them is selected).
    Q_PROPERTY(QStringList modelChoices READ modelChoices NOTIFY modelChoicesChanged)
    Q_PROPERTY(int modelChoice READ modelChoice NOTIFY modelChoicesChanged)
    // A reply was asked for and its first words have not come yet.
    Q_PROPERTY(bool thinking READ thinking NOTIFY thinkingChanged)
    // The running MCP servers' tools, for the tools menu; hasTools while there is any server.
    Q_PROPERTY(tessary::ui::ToolMenuModel *toolMenu READ toolMenu CONSTANT)
    Q_PROPERTY(bool hasTools READ hasTools NOTIFY hasToolsChanged)
    Q_PROPERTY(tessary::ui::MessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(tessary::ui::ConversationListModel *conversations READ conversations CONSTANT)
    Q_PROPERTY(tessary::ui::SearchResultsModel *search READ search CONSTANT)
    // The files attached to the next message, in order: {name, image (bool), source (an
    // image's data URL, for its thumbnail)}.
    Q_PROPERTY(QVariantList attachments READ attachments NOTIFY attachmentsChanged)
    // Why the last file was not attached or the message not sent; empty after a success.
    Q_PROPERTY(QString attachmentNotice READ attachmentNotice NOTIFY attachmentNoticeChanged)

public:
    // The controllers must outlive the session; `mcp` may be null (no tools menu), `llms` too
    // (no model menu).
    ChatSession(ConversationController *conversations, ChatController *chat, mcp::McpController *mcp,
                LlmController *llms = nullptr, QObject *parent = nullptr);

    bool hasClient() const { return m_hasClient; }
    bool sending() const { return m_sending; }
    QStringList suggestions() const;
    QString modelName() const { return m_modelName; }
    QStringList modelChoices() const;
    int modelChoice() const;
    bool thinking() const { return m_thinking; }
    ToolMenuModel *toolMenu() { return &m_toolMenu; }
    bool hasTools() const { return m_toolMenu.rowCount() > 0; }
    MessageListModel *messages() { return &m_messages; }
    ConversationListModel *conversations() { return &m_conversationList; }
    SearchResultsModel *search() { return &m_search; }
    QVariantList attachments() const;
    QString attachmentNotice() const { return m_attachmentNotice; }

    // Sends `text` trimmed, with the attached files, as the next message: clears the
    // suggestions and the files, then starts a turn. Returns false, sending nothing, when there
    // is neither text nor a file, when no model is ready, or when an image goes to a model
    // service that takes none (attachmentNotice says so), so the caller keeps what was typed.
    Q_INVOKABLE bool send(const QString &text);
    // Stops the running turn.
    Q_INVOKABLE void stop();
    // Sends `text` trimmed in place of the selected conversation's message `messageId`, which
    // goes with every message after it; its files stay with it. False, changing nothing, as
    // send() does.
    Q_INVOKABLE bool resend(const QString &messageId, const QString &text);
    // Asks again for the newest reply (see RegenerateReply).
    Q_INVOKABLE void regenerate();
    // The model of row `index` of modelChoices answers from the next message on, in this
    // conversation (remembered in it) and in a new one.
    Q_INVOKABLE void chooseModel(int index);
    // Attaches the local `file` to the next message (see attachmentreader); false, with
    // attachmentNotice saying why, when it cannot be.
    Q_INVOKABLE bool attach(const QUrl &file);
    // Attaches each of `files` (chosen together, or dropped); how many could be.
    Q_INVOKABLE int attachFiles(const QList<QUrl> &files);
    Q_INVOKABLE void removeAttachment(int index);

Q_SIGNALS:
    void hasClientChanged();
    void sendingChanged();
    void suggestionsChanged();
    void modelNameChanged();
    void modelChoicesChanged();
    void thinkingChanged();
    void hasToolsChanged();
    void attachmentsChanged();
    void attachmentNoticeChanged();

private:
    bool sendReplacing(const QString &text, std::optional<QString> replaces);
    void setAttachmentNotice(const QString &notice);
    void readChatState();
    void readTools();
    void readThinking();

    QPointer<ConversationController> m_conversations;
    QPointer<ChatController> m_chat;
    QPointer<mcp::McpController> m_mcp;
    QPointer<LlmController> m_llms;
    std::optional<ConversationModelChoice> m_modelChoice;
    MessageListModel m_messages;
    ConversationListModel m_conversationList;
    SearchResultsModel m_search;
    bool m_hasClient = false;
    bool m_sending = false;
    QString m_modelName;
    bool m_thinking = false;
    ToolMenuModel m_toolMenu;
    ToolTokens m_toolTokens;
    std::vector<Attachment> m_attachments;
    QString m_attachmentNotice;
};

} // namespace tessary::ui
