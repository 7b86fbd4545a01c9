#pragma once

// The chat screen's test rig, one instance for the QML tests: the real conversation store and
// chat engine, a loopback provider answering titles, suggestions and scripted turns, the real
// "everything" MCP server over stdio, and the session the screen is given.

#include "chat/chatcontroller.h"
#include "chat/conversationcontroller.h"
#include "chat/toolapprover.h"
#include "mcp/mcpcontroller.h"
#include "support/testhttpserver.h"
#include "ui/chat/chatsession.h"

#include <QObject>

#include <deque>
#include <memory>

namespace tessary::test {

// Holds each tool approval until the test answers it, like an open dialog.
class HeldApprover : public QObject, public ToolApprover
{
    Q_OBJECT
public:
    QCoro::Task<ToolApproval> approve(ToolApprovalRequest request, CancellationToken cancelled) override;

    bool pending() const { return m_answer != nullptr; }
    ToolApprovalRequest request;
    void answer(ToolApproval answer);

Q_SIGNALS:
    void pendingChanged();

private:
    std::shared_ptr<std::function<void(ToolApproval)>> m_answer;
};

class ChatScreenRig : public QObject
{
    Q_OBJECT
    Q_PROPERTY(tessary::ui::ChatSession *session READ session NOTIFY rebuilt)
    Q_PROPERTY(bool approvalPending READ approvalPending NOTIFY approvalChanged)
    Q_PROPERTY(QString approvalServer READ approvalServer NOTIFY approvalChanged)
    Q_PROPERTY(QString approvalTool READ approvalTool NOTIFY approvalChanged)
    Q_PROPERTY(QString approvalArguments READ approvalArguments NOTIFY approvalChanged)
    Q_PROPERTY(bool toolsReady READ toolsReady NOTIFY toolsReadyChanged)
public:
    ChatScreenRig();
    ~ChatScreenRig() override;

    ui::ChatSession *session() const { return m_session.get(); }
    bool approvalPending() const { return m_approver.pending(); }
    QString approvalServer() const { return m_approver.request.server; }
    QString approvalTool() const { return m_approver.request.tool; }
    QString approvalArguments() const;
    bool toolsReady() const;

    // A fresh store, engine and session (the MCP server keeps running); no model selected.
    Q_INVOKABLE void reset();
    // Selects a model served by the loopback provider.
    Q_INVOKABLE void useModel();

    // Turn replies, answered in order: a streamed reply of these pieces (each piece after
    // `delayMs`), or an error transcript of the provider ("error-401").
    Q_INVOKABLE void queueReply(const QStringList &pieces, int delayMs = 0);
    Q_INVOKABLE void queueTranscript(const QString &stem);
    Q_INVOKABLE void setTitle(const QString &title);
    Q_INVOKABLE void setSuggestions(const QString &text);

    Q_INVOKABLE void allow() { m_approver.answer(ToolApproval::Allow); }
    Q_INVOKABLE void deny() { m_approver.answer(ToolApproval::Deny); }

    // What the store and the provider saw.
    Q_INVOKABLE QStringList storedMessages() const; // "role:content" of the selected conversation
    Q_INVOKABLE int turnRequests() const;
    Q_INVOKABLE QString lastUserText() const; // of the last turn request
    Q_INVOKABLE QString selectedId() const;
    // The store's announcements in order: "suggestions:a|b", "inserted:role:content".
    Q_INVOKABLE QStringList storeLog() const { return m_storeLog; }
    // Stores a message directly, as the engine would.
    // Stores a message in the selected conversation; storing an `id` again replaces it, as a
    // streamed reply grows.
    Q_INVOKABLE void storeMessage(const QString &role, const QVariant &content, const QString &id = {});
    Q_INVOKABLE void addConversation(const QString &id, const QString &title);

Q_SIGNALS:
    void rebuilt();
    void approvalChanged();
    void toolsReadyChanged();

private:
    ScriptedReply answer(const RecordedRequest &request);

    TestHttpServer m_server;
    HeldApprover m_approver;
    std::unique_ptr<mcp::McpController> m_mcp;
    std::unique_ptr<ConversationController> m_conversations;
    std::unique_ptr<ChatController> m_chat;
    std::unique_ptr<ui::ChatSession> m_session;
    std::unique_ptr<Clock> m_clock;
    std::deque<ScriptedReply> m_replies;
    QString m_title = QStringLiteral("A title");
    QString m_suggestions = QStringLiteral("Tell me more\nThanks");
    QStringList m_storeLog;
    int m_requestsBefore = 0; // the loopback server outlives a reset
};

} // namespace tessary::test
