#pragma once

// MessageListModel: the selected conversation's messages for a ListView laid out from the
// bottom up, so the newest message is row 0. It follows the conversation store row by row: a
// stored message is one row inserted, a streamed piece one dataChanged of its row, and only a
// new selection resets the model.

#include "chat/toolcallprogress.h"
#include "model/chatmessage.h"
#include "reversedstoremodel.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tessary {
class ConversationController;
}

namespace tessary::ui {

class MessageListModel : public ReversedStoreModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat session")
    // Whether a conversation with an id is selected: a new one has no list until it is stored.
    Q_PROPERTY(bool hasConversation READ hasConversation NOTIFY hasConversationChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        ContentRole, // the stored text, empty when there is none
        HasContentRole,
        RoleNameRole, // "user", "assistant", "error", ...
        FromUserRole,
        IsErrorRole,
        IsNoticeRole, // a notice of the chat engine (role "system"): drawn as a notice, not a bubble
        StoppedRole, // a reply the user stopped
        ProseRole, // the content without its tool-call elements (drawn as a card instead)
        // The reply's tool calls, one card each, in order: maps of "tool", "arguments" (as the
        // model wrote them), and once the call was decided "server", "allowed" (how it was
        // allowed, or why it did not run) and "result". Empty when the message calls none. The
        // call that runs has "running" true, "fraction" (0 to 1; -1 while its total is not
        // known) and "progressMessage" (the server's words, or the count as "3 of 5").
        ToolCallsRole,
        IsToolResultRole, // a native call's result: drawn on its call's card, not on its own
        ReasoningRole, // what the model reasoned before replying; empty when it sent none
        ReasoningMsRole, // how long it reasoned, in milliseconds; -1 when not known
        // Whether the model is still reasoning: reasoning and neither text nor calls yet.
        ReasoningNowRole,
        // The files sent with a user's message, as ChatSession.attachments lists them.
        AttachmentsRole,
    };
    Q_ENUM(Role)

    explicit MessageListModel(ConversationController *conversations, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool hasConversation() const { return m_hasConversation; }
    // The row of the message with this id; -1 when the selection has none.
    Q_INVOKABLE int rowOfMessage(const QString &id) const;

    // Shows how far the running call has come on its card (one call runs at a time); a report
    // with `running` false takes it away.
    void showToolProgress(const ToolCallProgress &progress);

Q_SIGNALS:
    void hasConversationChanged();

private:
    qsizetype storeCount() const override;
    // The store's message shown at `row`; null for the row being removed.
    const ChatMessage *messageAt(int row) const;
    void resetFromStore();

    QPointer<ConversationController> m_conversations;
    bool m_hasConversation = false;
    std::optional<ToolCallProgress> m_progress; // of the call that runs
};

} // namespace tessary::ui
