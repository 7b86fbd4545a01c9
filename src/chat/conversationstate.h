#pragma once

// The conversation store's state and events: every conversation and message, the selected
// conversation with its messages, and the suggested next inputs. Read by the chat turn and the
// chat screen; changed only through ConversationController's events.

#include "base/json.h"
#include "model/chatmessage.h"
#include "model/conversation.h"

#include <QList>
#include <QStringList>

namespace tessary {

struct ConversationState
{
    // In the order added, the pinned ones last (see UpdateConversation).
    QList<Conversation> conversations;
    Conversation selectedConversation; // the empty Conversation when none is selected
    QList<ChatMessage> allMessages; // every message, in the order first stored
    QList<ChatMessage> messages; // those of allMessages in the selected conversation
    QStringList suggestions;

    bool operator==(const ConversationState &) const = default;

    // Only the conversations and all messages are kept on disk.
    Json toJson() const;
    // Fails when a member has the wrong JSON type; missing members give empty lists. The
    // rebuilt state has nothing selected.
    static ConversationState fromJson(const Json &object);

    // How many conversations are not pinned: the index where a new one goes.
    qsizetype unpinnedCount() const;

    // The messages of `allMessages` that belong to `conversation`, in order.
    QList<ChatMessage> messagesOf(const Conversation &conversation) const;
};

struct AddConversation
{
    Conversation conversation;
};

struct SelectConversation
{
    Conversation conversation;
};

struct SaveMessage
{
    Conversation conversation;
    ChatMessage message;
};

struct SetSuggestions
{
    QStringList suggestions;
};

struct DeleteConversation
{
    Conversation conversation;
};

// Removes the message with this id from its conversation, with every message of that
// conversation stored after it (an edited question, a reply asked again).
struct RemoveMessagesFrom
{
    QString id;
};

// Puts `conversation` in the place of the listed conversation with its id (a rename, a pin, a
// model chosen for it); nothing when none is listed. Pinned conversations stay after the others
// in the list, in the order pinned: pinning moves a conversation to the end of the list,
// unpinning to the end of the unpinned ones.
struct UpdateConversation
{
    Conversation conversation;
};

} // namespace tessary
