#pragma once

// How the conversation store lies in the state store: the conversation list in one entry and
// every message in an entry of its own, so that saving a streamed piece writes a frame of the
// size of that message, not of the history.
//
//   "ConversationController.conversations"  {"ConversationStateConversations": [Conversation...]}
//   "ConversationController.message.<n>"    one ChatMessage object; n orders the messages as
//                                           they were first stored
//
// Earlier builds kept the whole state in one entry, "ConversationController", holding
// {"ConversationStateConversations": [...], "ConversationStateAll": [...]}; it is converted when
// found (see ConversationController).

#include "base/statestore.h"
#include "conversationstate.h"

#include <exception>
#include <vector>

namespace tessary::conversationentries {

extern const QString singleEntryKey; // the earlier one-entry layout
extern const QString listKey;
extern const QString messagePrefix;

QString messageKey(quint64 sequence);
// The sequence number of a message key; none for any other key.
std::optional<quint64> sequenceOf(const QString &key);

Json listJson(const QList<Conversation> &conversations);

// What was found in the store.
struct Restored
{
    ConversationState state;
    std::vector<quint64> sequences; // one per state.allMessages element
    quint64 nextSequence = 0; // above every message key in the store
    bool singleEntry = false; // found in the earlier layout: to be converted
    bool hasList = false;
    // Set when the entries cannot be converted: the error, and their raw JSON in the earlier
    // one-entry shape, to be kept aside before anything is written over.
    std::exception_ptr error;
    std::optional<Json> unreadable;
    QStringList storedKeys; // every message key found
    // The message entries not read yet (sequence, key), in order: see MessageReading::Later.
    std::vector<std::pair<quint64, QString>> unreadMessages;
};

enum class MessageReading {
    AtOnce,
    // Only the conversation list is read; the messages are left in `unreadMessages` for
    // readMessages(). (The earlier one-entry layout is read whole all the same.)
    Later,
};

Restored restore(const StateStore &store, MessageReading reading = MessageReading::AtOnce);
// Reads `restored.unreadMessages` into `restored.state.allMessages` and `restored.sequences`;
// when one cannot be converted, sets `error` and `unreadable` and empties the state, as restore()
// does.
void readMessages(const StateStore &store, Restored &restored);

// Checks the entries of a whole store given as one JSON object (an import): a conversation
// store in either layout must convert. Throws RecordFormatError naming the key path.
void checkImport(const Json &entries);

} // namespace tessary::conversationentries
