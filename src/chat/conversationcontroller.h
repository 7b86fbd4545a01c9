#pragma once

// ConversationController: owns every conversation and message. Events: AddConversation,
// SelectConversation, SaveMessage, SetSuggestions, DeleteConversation, UpdateConversation,
// RemoveMessagesFrom (conversationstate.h).
// Persisted entry by entry (conversationentries.h): a saved message writes that message's entry
// only, a new or deleted conversation the list; a restart lists every conversation with none
// selected. A store in the earlier one-entry layout is converted when the controller is made.
//
// Besides stateChanged, it says what changed, so that lists follow row by row: each signal
// below is emitted once the new state is current, and only for a real change.

#include "base/oneshot.h"
#include "base/statecontroller.h"
#include "conversationentries.h"
#include "conversationstate.h"

#include <QSet>

#include <vector>

namespace tessary {

class ConversationController : public StateController<ConversationState>
{
    Q_OBJECT
public:
    // `store` may be null (nothing persisted); it must outlive the controller. With
    // `MessageReading::Later` only the conversation list is read now: the stored messages are
    // read by readMessages(), or at the latest by the first event. Nothing is selected after a
    // restart, so a window shows nothing of them until then.
    explicit ConversationController(StateStore *store, QObject *parent = nullptr,
                                    conversationentries::MessageReading reading = conversationentries::MessageReading::AtOnce);

    // Reads the stored messages left for later; nothing when they were read. Nothing shown
    // changes (state().allMessages fills), unless one cannot be read: then, as at creation, the
    // error is reported and the state is emptied until the first change.
    void readMessages();

    // Completes when the conversion of an earlier one-entry store, started at creation, has
    // reached the disk (at once when there was none).
    QCoro::Task<> converted();

Q_SIGNALS:
    // Rows of state().messages, the selected conversation's messages, oldest first. A streamed
    // piece of a reply is one messageChanged.
    void messageInserted(int row);
    void messageChanged(int row);
    void messageRemoved(int row); // the row it had before
    // Indexes of state().conversations, in the order added.
    void conversationInserted(int index);
    void conversationRemoved(int index); // the index it had before
    void conversationChanged(int index);
    // Changed and moved from index `from` to index `to` (a pin or an unpin).
    void conversationMoved(int from, int to);
    // Another conversation (or none) is selected: state().messages is a new list.
    void selectionChanged();
    void suggestionsChanged();
    // Any conversation's message was stored (new or changed), or removed (RemoveMessagesFrom).
    void messageSaved(const tessary::ChatMessage &message);
    void messageDeleted(const QString &id);
    // A conversation was deleted; the chat turn writing into it stops.
    void conversationDeleted(const QString &id);

private:
    QCoro::Task<> onAdd(AddConversation event, Emitter emit);
    QCoro::Task<> onSelect(SelectConversation event, Emitter emit);
    QCoro::Task<> onSave(SaveMessage event, Emitter emit);
    QCoro::Task<> onSetSuggestions(SetSuggestions event, Emitter emit);
    QCoro::Task<> onDelete(DeleteConversation event, Emitter emit);
    QCoro::Task<> onUpdate(UpdateConversation event, Emitter emit);
    QCoro::Task<> onRemoveFrom(RemoveMessagesFrom event, Emitter emit);

    template <typename Event> void handle(QCoro::Task<> (ConversationController::*handler)(Event, Emitter));
    void restore(conversationentries::MessageReading reading);
    // Takes what could not be read: kept aside before the first write over it.
    void keepForLater(conversationentries::Restored &restored);
    QCoro::Task<> convertSingleEntry();
    // Before the first write over entries that could not be read, they are kept aside.
    void keepUnreadable();
    void writeList();
    void writeMessage(qsizetype index);

    StateStore *m_store = nullptr;
    std::vector<quint64> m_sequences; // the entry number of each element of allMessages
    quint64 m_nextSequence = 0;
    std::optional<Json> m_unreadable;
    QStringList m_unreadableKeys;
    QSet<QString> m_deleted; // conversations deleted while running: nothing more is stored in them
    OneShot<Unit> m_conversion;
    std::vector<std::pair<quint64, QString>> m_unreadMessages; // see MessageReading::Later
};

} // namespace tessary
