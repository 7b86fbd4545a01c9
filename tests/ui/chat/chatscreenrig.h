#pragma once

// The chat screen's test rig, one instance for the QML tests: the real conversation store and
// chat engine, a loopback provider answering titles, suggestions and scripted turns, the real
// "everything" MCP server over stdio, and the session the screen is given.

#include "chat/chatcontroller.h"
#include "chat/conversationcontroller.h"
#include "chat/toolaccess.h"
#include "llm/llmcontroller.h"
#include "mcp/mcpcontroller.h"
#include "support/testhttpserver.h"
#include "ui/toolaccess/dialogtoolapprover.h"
#include "ui/chat/chatsession.h"
#include "ui/common/clipboard.h"
#include "ui/common/linkopener.h"
#include "ui/toolaccess/toolaccesssettings.h"
#include "ui/textengines/textengines.h"

#include <QObject>
#include <QTemporaryDir>
#include <QUrl>

#include <deque>
#include <memory>

namespace tessary::test {

class ChatScreenRig : public QObject
{
    Q_OBJECT
    Q_PROPERTY(tessary::ui::ChatSession *session READ session NOTIFY rebuilt)
    // The window's approver: the test places the tool access dialog over it.
    Q_PROPERTY(tessary::ui::DialogToolApprover *approver READ approver CONSTANT)
    Q_PROPERTY(bool toolsReady READ toolsReady NOTIFY toolsReadyChanged)
    // What the message bubbles draw with; links are recorded, not opened.
    Q_PROPERTY(tessary::ui::LinkOpener *linkOpener READ linkOpener CONSTANT)
    Q_PROPERTY(tessary::ui::Clipboard *clipboard READ clipboard CONSTANT)
    Q_PROPERTY(tessary::ui::TextEngines *engines READ engines CONSTANT)
    // The user's tool access grants, as the settings' "Tool access" section lists them.
    Q_PROPERTY(tessary::ui::ToolAccessSettings *toolAccess READ toolAccess NOTIFY rebuilt)
public:
    ChatScreenRig();
    ~ChatScreenRig() override;

    ui::ChatSession *session() const { return m_session.get(); }
    ui::DialogToolApprover *approver() { return &m_approver; }
    ui::LinkOpener *linkOpener() { return &m_linkOpener; }
    ui::Clipboard *clipboard() { return &m_clipboard; }
    ui::TextEngines *engines() { return &m_engines; }
    ui::ToolAccessSettings *toolAccess() const { return m_toolAccessSettings.get(); }
    bool toolsReady() const;

    // A fresh store, engine and session (the MCP server keeps running); no model selected.
    Q_INVOKABLE void reset();
    // Selects a model served by the loopback provider (OpenAI-style replies, bodies of
    // `provider`), with the tools in the prompt or as native tool definitions.
    Q_INVOKABLE void useModel(bool nativeTools = false, const QString &provider = QStringLiteral("openai"));
    // Configures these models of the loopback provider (the last one selected), as the settings
    // list them.
    Q_INVOKABLE void configureModels(const QStringList &models);
    Q_INVOKABLE QString lastRequestModel() const; // the "model" of the last turn request
    Q_INVOKABLE QString conversationModel() const; // the model the selected conversation keeps

    // Turn replies, answered in order: a streamed reply of these pieces (each piece after
    // `delayMs`), or an error transcript of the provider ("error-401").
    Q_INVOKABLE void queueReply(const QStringList &pieces, int delayMs = 0);
    Q_INVOKABLE void queueTranscript(const QString &stem);
    // A turn reply streamed in stages: each stage a list of chunk records (objects), sent
    // `delayMs` after the stage before it, so that the screen can be seen between them.
    Q_INVOKABLE void queueStages(const QVariantList &stages, int delayMs);
    Q_INVOKABLE void setTitle(const QString &title);
    Q_INVOKABLE void setSuggestions(const QString &text);

    // The window tool calls are asked in; without one they cannot be shown.
    Q_INVOKABLE void askIn(QWindow *window) { m_approver.setWindow(window); }

    // What the store and the provider saw.
    Q_INVOKABLE QStringList storedMessages() const; // "role:content" of the selected conversation
    Q_INVOKABLE int turnRequests() const;
    // Of the last turn request: the text, or the content's JSON when it is not one text.
    Q_INVOKABLE QString lastUserText() const;
    Q_INVOKABLE QString selectedId() const;
    // The store's announcements in order: "suggestions:a|b", "inserted:role:content".
    Q_INVOKABLE QStringList storeLog() const { return m_storeLog; }
    // Stores a message in the selected conversation; storing an `id` again replaces it, as a
    // streamed reply grows.
    Q_INVOKABLE void storeMessage(
        const QString &role, const QVariant &content, const QString &id = {}, const QVariantMap &metadata = {});
    Q_INVOKABLE void addConversation(const QString &id, const QString &title);
    Q_INVOKABLE int conversationCount() const;

    // Files of the test, in a folder of its own: where one is, what it holds, and a new one.
    Q_INVOKABLE QUrl fileUrl(const QString &name) const;
    Q_INVOKABLE QString fileText(const QString &name) const;
    Q_INVOKABLE void writeFile(const QString &name, const QByteArray &bytes) const;
    Q_INVOKABLE void writeImage(const QString &name, int width, int height) const; // a PNG

    // What a screen reader sees and does through the accessibility interface.
    Q_INVOKABLE QString accessibleName(QObject *item) const;
    Q_INVOKABLE bool pressAction(QObject *item) const;

Q_SIGNALS:
    void rebuilt();
    void toolsReadyChanged();

private:
    ScriptedReply answer(const RecordedRequest &request);

    TestHttpServer m_server;
    ui::DialogToolApprover m_approver;
    std::unique_ptr<mcp::McpController> m_mcp;
    std::unique_ptr<ConversationController> m_conversations;
    std::unique_ptr<ToolAccessController> m_access;
    std::unique_ptr<ui::ToolAccessSettings> m_toolAccessSettings;
    std::unique_ptr<ChatController> m_chat;
    std::unique_ptr<LlmController> m_llms;
    std::unique_ptr<ui::ChatSession> m_session;
    std::unique_ptr<Clock> m_clock;
    std::deque<ScriptedReply> m_replies;
    QString m_title = QStringLiteral("A title");
    QString m_suggestions = QStringLiteral("Tell me more\nThanks");
    QStringList m_storeLog;
    QStringList m_opened;
    ui::LinkOpener m_linkOpener{[this](const QUrl &url) {
        m_opened << url.toString();
        return true;
    }};
    ui::Clipboard m_clipboard;
    ui::TextEngines m_engines;
    QTemporaryDir m_files;
    int m_requestsBefore = 0; // the loopback server outlives a reset
};

} // namespace tessary::test
