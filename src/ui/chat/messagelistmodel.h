#pragma once

// MessageListModel: the selected conversation's messages for a ListView laid out from the
// bottom up, so the newest message is row 0. It follows the conversation store row by row: a
// stored message is one row inserted, a streamed piece one dataChanged of its row, and only a
// new selection resets the model. It reads the store's list where it is rather than keeping a
// copy: a copy shared with the store would make the store copy its whole list at every piece.

#include "model/chatmessage.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tessary {
class ConversationController;
}

namespace tessary::ui {

class MessageListModel : public QAbstractListModel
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
        ToolNameRole, // the first tool call's tool; empty when the message calls none
        ToolArgumentsRole, // its argument text, as the model wrote it
        ToolServerRole, // the server that ran it; empty until it ran
        ToolAllowedRole, // how it was allowed; empty until it ran
        ToolResultRole, // what the tool answered; empty until it ran
    };
    Q_ENUM(Role)

    explicit MessageListModel(ConversationController *conversations, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool hasConversation() const { return m_hasConversation; }

Q_SIGNALS:
    void hasConversationChanged();

private:
    int displayRow(int storeRow, qsizetype count) const { return int(count) - 1 - storeRow; }
    // The store's message shown at `row`; null for the row being removed.
    const ChatMessage *messageAt(int row) const;
    // Whether the store's list is ours changed by `delta` rows; otherwise the model resets.
    bool follows(qsizetype delta);
    void onInserted(int row);
    void onChanged(int row);
    void onRemoved(int row);
    void resetFromStore();

    QPointer<ConversationController> m_conversations;
    int m_count = 0; // the rows announced so far
    // While rows are announced as being inserted or removed, the store's list already holds the
    // change and the model still shows the list before it: the store row of the change and +1
    // (inserted) or -1 (removed).
    int m_changeRow = -1;
    int m_changeDelta = 0;
    bool m_hasConversation = false;
};

} // namespace tessary::ui
