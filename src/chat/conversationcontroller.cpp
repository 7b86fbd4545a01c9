#include "conversationcontroller.h"

#include <algorithm>

namespace tessary {

namespace {

QString identity(const std::optional<QString> &id)
{
    return id.value_or(QString());
}

bool sameConversation(const Conversation &a, const Conversation &b)
{
    return identity(a.id) == identity(b.id);
}

// The row of the first message with this id, or -1.
qsizetype rowOf(const QList<ChatMessage> &messages, const QString &id)
{
    for (qsizetype row = 0; row < messages.size(); ++row) {
        if (identity(messages[row].id) == id)
            return row;
    }
    return -1;
}

} // namespace

const QString ConversationController::storageKey = QStringLiteral("ConversationController");

ConversationController::ConversationController(StateStore *store, QObject *parent)
    : StateController(ConversationState{}, parent)
{
    // No handler waits for anything, so events apply one after another in the order sent.
    on<AddConversation>([this](AddConversation e, Emitter emit) { return onAdd(std::move(e), std::move(emit)); });
    on<SelectConversation>([this](SelectConversation e, Emitter emit) { return onSelect(std::move(e), std::move(emit)); });
    on<SaveMessage>([this](SaveMessage e, Emitter emit) { return onSave(std::move(e), std::move(emit)); });
    on<SetSuggestions>([this](SetSuggestions e, Emitter emit) { return onSetSuggestions(std::move(e), std::move(emit)); });
    on<DeleteConversation>([this](DeleteConversation e, Emitter emit) { return onDelete(std::move(e), std::move(emit)); });
    persistIn(store, storageKey, [](const ConversationState &state) { return state.toJson(); },
              [](const Json &json) { return ConversationState::fromJson(json); });
}

QCoro::Task<> ConversationController::onAdd(AddConversation event, Emitter emit)
{
    ConversationState next = state();
    const bool known = std::any_of(next.conversations.cbegin(), next.conversations.cend(),
                                   [&](const Conversation &c) { return sameConversation(c, event.conversation); });
    if (known && next.selectedConversation == event.conversation)
        co_return;
    if (!known)
        next.conversations.append(event.conversation);
    const bool otherSelection = !sameConversation(next.selectedConversation, event.conversation);
    // The message list always belongs to the selection, so that it can be followed row by row.
    if (otherSelection)
        next.messages = next.messagesOf(event.conversation);
    next.selectedConversation = std::move(event.conversation);
    const auto added = next.conversations.size() - 1;
    emit(std::move(next));
    if (!known)
        Q_EMIT conversationInserted(int(added));
    if (otherSelection)
        Q_EMIT selectionChanged();
    co_return;
}

QCoro::Task<> ConversationController::onSelect(SelectConversation event, Emitter emit)
{
    if (sameConversation(event.conversation, state().selectedConversation))
        co_return;
    ConversationState next = state();
    next.messages = next.messagesOf(event.conversation);
    next.selectedConversation = std::move(event.conversation);
    emit(std::move(next));
    Q_EMIT selectionChanged();
}

QCoro::Task<> ConversationController::onSave(SaveMessage event, Emitter emit)
{
    ConversationState next = state();
    const QString id = identity(event.message.id);
    const auto found = std::find_if(next.allMessages.cbegin(), next.allMessages.cend(),
                                    [&](const ChatMessage &m) { return identity(m.id) == id; });
    if (found != next.allMessages.cend() && *found == event.message)
        co_return;
    const auto position = found - next.allMessages.cbegin();
    if (position < next.allMessages.size())
        next.allMessages[position] = std::move(event.message);
    else
        next.allMessages.append(std::move(event.message));
    const qsizetype before = rowOf(state().messages, id);
    next.messages = next.messagesOf(next.selectedConversation);
    const qsizetype after = rowOf(next.messages, id);
    emit(std::move(next));
    // The message keeps its place in allMessages, so a row it had and keeps is the same row.
    if (before >= 0 && after >= 0)
        Q_EMIT messageChanged(int(after));
    else if (after >= 0)
        Q_EMIT messageInserted(int(after));
    else if (before >= 0)
        Q_EMIT messageRemoved(int(before));
    co_return;
}

QCoro::Task<> ConversationController::onSetSuggestions(SetSuggestions event, Emitter emit)
{
    if (state().suggestions == event.suggestions)
        co_return;
    ConversationState next = state();
    next.suggestions = std::move(event.suggestions);
    emit(std::move(next));
    Q_EMIT suggestionsChanged();
    co_return;
}

QCoro::Task<> ConversationController::onDelete(DeleteConversation event, Emitter emit)
{
    ConversationState next = state();
    QList<int> removedIndexes;
    for (qsizetype index = next.conversations.size() - 1; index >= 0; --index) {
        if (sameConversation(next.conversations[index], event.conversation))
            removedIndexes.append(int(index)); // last first, so each index holds when announced
    }
    if (removedIndexes.isEmpty())
        co_return;
    next.conversations.removeIf([&](const Conversation &c) { return sameConversation(c, event.conversation); });
    // Deleting really deletes: the messages go too, and a deleted selection is cleared.
    const QString id = identity(event.conversation.id);
    next.allMessages.removeIf([&](const ChatMessage &m) { return identity(m.conversation) == id; });
    const bool wasSelected = sameConversation(next.selectedConversation, event.conversation);
    if (wasSelected) {
        next.selectedConversation = Conversation{};
        next.messages = next.messagesOf(next.selectedConversation);
    }
    emit(std::move(next));
    for (const int index : removedIndexes)
        Q_EMIT conversationRemoved(index);
    if (wasSelected)
        Q_EMIT selectionChanged();
}

} // namespace tessary
