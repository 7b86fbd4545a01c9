#pragma once

// ConversationController: owns every conversation and message. Events: AddConversation,
// SelectConversation, SaveMessage, SetSuggestions, DeleteConversation (conversationstate.h).
// Its state is persisted under "ConversationController" after every change; a restart lists
// every conversation with none selected.
//
// Besides stateChanged, it says what changed, so that lists follow row by row: each signal
// below is emitted once the new state is current, and only for a real change.

#include "base/statecontroller.h"
#include "conversationstate.h"

namespace tessary {

class ConversationController : public StateController<ConversationState>
{
    Q_OBJECT
public:
    // `store` may be null (nothing persisted); it must outlive the controller.
    explicit ConversationController(StateStore *store, QObject *parent = nullptr);

    static const QString storageKey;

Q_SIGNALS:
    // Rows of state().messages, the selected conversation's messages, oldest first. A streamed
    // piece of a reply is one messageChanged.
    void messageInserted(int row);
    void messageChanged(int row);
    void messageRemoved(int row); // the row it had before
    // Indexes of state().conversations, in the order added.
    void conversationInserted(int index);
    void conversationRemoved(int index); // the index it had before
    // Another conversation (or none) is selected: state().messages is a new list.
    void selectionChanged();
    void suggestionsChanged();

private:
    QCoro::Task<> onAdd(AddConversation event, Emitter emit);
    QCoro::Task<> onSelect(SelectConversation event, Emitter emit);
    QCoro::Task<> onSave(SaveMessage event, Emitter emit);
    QCoro::Task<> onSetSuggestions(SetSuggestions event, Emitter emit);
    QCoro::Task<> onDelete(DeleteConversation event, Emitter emit);
};

} // namespace tessary
