#include "conversationcontroller.h"

#include "conversationentries.h"

#include <algorithm>

namespace tessary {

namespace entries = conversationentries;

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

template <typename Event>
void ConversationController::handle(QCoro::Task<> (ConversationController::*handler)(Event, Emitter))
{
    // Each handler first reads the messages left for later, so it sees them all.
    on<Event>([this, handler](Event event, Emitter emit) {
        readMessages();
        return (this->*handler)(std::move(event), std::move(emit));
    });
}

ConversationController::ConversationController(StateStore *store, QObject *parent, entries::MessageReading reading)
    : StateController(ConversationState{}, parent)
    , m_store(store)
{
    // No handler waits for anything, so events apply one after another in the order sent.
    handle(&ConversationController::onAdd);
    handle(&ConversationController::onSelect);
    handle(&ConversationController::onSave);
    handle(&ConversationController::onSetSuggestions);
    handle(&ConversationController::onDelete);
    handle(&ConversationController::onUpdate);
    handle(&ConversationController::onRemoveFrom);
    restore(reading);
}

void ConversationController::keepForLater(entries::Restored &restored)
{
    // Nothing is written over what could not be read until the first change, and then only
    // after a copy of it is kept aside.
    m_unreadable = std::move(restored.unreadable);
    m_unreadableKeys = restored.storedKeys;
    if (restored.singleEntry)
        m_unreadableKeys.append(entries::singleEntryKey);
    reportError(restored.error);
}

void ConversationController::restore(entries::MessageReading reading)
{
    if (!m_store) {
        m_conversion.setValue(Unit{});
        return;
    }
    entries::Restored restored = entries::restore(*m_store, reading);
    m_nextSequence = restored.nextSequence;
    if (restored.error) {
        keepForLater(restored);
        m_conversion.setValue(Unit{});
        return;
    }
    m_sequences = std::move(restored.sequences);
    m_unreadMessages = std::move(restored.unreadMessages);
    // Pinned conversations are kept last; a list written otherwise (by hand, by an import) is
    // put in that order when read.
    std::stable_partition(restored.state.conversations.begin(), restored.state.conversations.end(),
                          [](const Conversation &c) { return !c.pinned; });
    restoreState(std::move(restored.state));
    if (restored.singleEntry) {
        runGuarded(convertSingleEntry());
        return;
    }
    m_conversion.setValue(Unit{});
    if (!restored.hasList)
        writeList(); // a first start leaves the (empty) list in the store
}

void ConversationController::readMessages()
{
    if (m_unreadMessages.empty() || !m_store)
        return;
    // Every event reads them first, so the state is still the one restored at creation: the
    // conversation list, nothing selected.
    entries::Restored restored;
    restored.unreadMessages = std::exchange(m_unreadMessages, {});
    for (const auto &[sequence, key] : restored.unreadMessages)
        restored.storedKeys.append(key);
    restored.state = state();
    entries::readMessages(*m_store, restored);
    if (restored.error) {
        keepForLater(restored);
        const qsizetype shown = state().conversations.size();
        restoreState(ConversationState{});
        Q_EMIT stateChanged();
        for (qsizetype index = shown - 1; index >= 0; --index)
            Q_EMIT conversationRemoved(int(index));
        return;
    }
    m_sequences = std::move(restored.sequences);
    restoreState(std::move(restored.state));
}

// The conversion of the earlier one-entry layout, safe against a crash at any point: every
// message entry and the list are on disk before the single entry is removed, and until then a
// restart converts again from the single entry, writing the same entries.
QCoro::Task<> ConversationController::convertSingleEntry()
{
    QPointer<ConversationController> self(this);
    OneShot<Unit> done = m_conversion;
    StateStore *store = m_store;
    try {
        const QSet<quint64> kept(m_sequences.begin(), m_sequences.end());
        for (const QString &key : store->keys()) {
            const auto sequence = entries::sequenceOf(key);
            if (sequence && !kept.contains(*sequence))
                runGuarded(store->remove(key)); // left by another layout's conversion
        }
        for (qsizetype i = 0; i < state().allMessages.size(); ++i)
            runGuarded(store->write(entries::messageKey(m_sequences[size_t(i)]), state().allMessages[i].toJson()));
        // Writes complete in call order: once the list is on disk, so is every message.
        auto listing = store->write(entries::listKey, entries::listJson(state().conversations));
        co_await std::move(listing);
        auto removing = store->remove(entries::singleEntryKey);
        co_await std::move(removing);
        done.setValue(Unit{});
    } catch (...) {
        done.setError(std::current_exception());
        throw;
    }
}

QCoro::Task<> ConversationController::converted()
{
    OneShot<Unit> done = m_conversion;
    co_await done.wait();
}

void ConversationController::keepUnreadable()
{
    if (!m_unreadable || !m_store)
        return;
    const QString asideKey
        = entries::singleEntryKey + QStringLiteral(".unreadable.") + DateTime::nowUtc().toIsoString();
    runGuarded(m_store->write(asideKey, *std::exchange(m_unreadable, std::nullopt)));
    // Kept aside; the entries themselves would otherwise be read again at the next start.
    for (const QString &key : std::exchange(m_unreadableKeys, {}))
        runGuarded(m_store->remove(key));
}

void ConversationController::writeList()
{
    if (!m_store)
        return;
    keepUnreadable();
    runGuarded(m_store->write(entries::listKey, entries::listJson(state().conversations)));
}

void ConversationController::writeMessage(qsizetype index)
{
    if (!m_store)
        return;
    keepUnreadable();
    runGuarded(m_store->write(entries::messageKey(m_sequences[size_t(index)]), state().allMessages[index].toJson()));
}

QCoro::Task<> ConversationController::onAdd(AddConversation event, Emitter emit)
{
    ConversationState next = state();
    const bool known = std::any_of(next.conversations.cbegin(), next.conversations.cend(),
                                   [&](const Conversation &c) { return sameConversation(c, event.conversation); });
    if (known && next.selectedConversation == event.conversation)
        co_return;
    // A new conversation goes after the other unpinned ones, before the pinned.
    const qsizetype added = event.conversation.pinned ? next.conversations.size() : next.unpinnedCount();
    if (!known) {
        next.conversations.insert(added, event.conversation);
        m_deleted.remove(identity(event.conversation.id));
    }
    const bool otherSelection = !sameConversation(next.selectedConversation, event.conversation);
    // The message list always belongs to the selection, so that it can be followed row by row.
    if (otherSelection)
        next.messages = next.messagesOf(event.conversation);
    next.selectedConversation = std::move(event.conversation);
    emit(std::move(next));
    if (!known)
        writeList();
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
    // A conversation deleted while a turn wrote into it stays deleted.
    if (m_deleted.contains(identity(event.message.conversation)))
        co_return;
    const QString id = identity(event.message.id);
    const QList<ChatMessage> &all = state().allMessages;
    const auto found
        = std::find_if(all.cbegin(), all.cend(), [&](const ChatMessage &m) { return identity(m.id) == id; });
    if (found != all.cend() && *found == event.message)
        co_return; // nothing changes, nothing is written
    const bool isNew = found == all.cend();
    qsizetype position = found - all.cbegin();
    const QString selected = identity(state().selectedConversation.id);
    const bool belongs = identity(event.message.conversation) == selected;
    const bool belonged = !isNew && identity(found->conversation) == selected;
    const qsizetype before = rowOf(state().messages, id);
    qsizetype after = -1;
    // A streamed reply saves the same message again and again: the lists are changed where they
    // are, so a piece costs the same in a conversation of ten messages and in a store of
    // thousands.
    const bool applied = emit.inPlace([&](ConversationState &next) {
        if (isNew)
            next.allMessages.append(std::move(event.message));
        else
            next.allMessages[position] = std::move(event.message);
        if (isNew && belongs) {
            // The newest of all messages is the newest of its conversation.
            after = next.messages.size();
            next.messages.append(next.allMessages[position]);
        } else if (belonged && belongs && before >= 0) {
            // The first message of this id was the selection's, so it is its first of this id.
            after = before;
            next.messages[after] = next.allMessages[position];
        } else if (!isNew && (belonged || belongs || before >= 0)) {
            // A message that moved between conversations, or ids stored twice.
            next.messages = next.messagesOf(next.selectedConversation);
            after = rowOf(next.messages, id);
        }
    });
    if (!applied)
        co_return;
    if (isNew)
        m_sequences.push_back(m_nextSequence++);
    writeMessage(position);
    Q_EMIT messageSaved(state().allMessages[position]);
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
    std::vector<quint64> gone;
    std::vector<quint64> sequences;
    QList<ChatMessage> messages;
    for (qsizetype i = 0; i < next.allMessages.size(); ++i) {
        if (identity(next.allMessages[i].conversation) == id) {
            gone.push_back(m_sequences[size_t(i)]);
        } else {
            messages.append(next.allMessages[i]);
            sequences.push_back(m_sequences[size_t(i)]);
        }
    }
    next.allMessages = std::move(messages);
    m_sequences = std::move(sequences);
    const bool wasSelected = sameConversation(next.selectedConversation, event.conversation);
    if (wasSelected) {
        next.selectedConversation = Conversation{};
        next.messages = next.messagesOf(next.selectedConversation);
    }
    m_deleted.insert(id);
    emit(std::move(next));
    if (m_store) {
        keepUnreadable();
        // The messages go first: a crash between the two leaves the conversation listed with
        // fewer messages, which a second delete removes, never messages nothing lists.
        for (const quint64 sequence : gone)
            runGuarded(m_store->remove(entries::messageKey(sequence)));
        writeList();
    }
    for (const int index : removedIndexes)
        Q_EMIT conversationRemoved(index);
    if (wasSelected)
        Q_EMIT selectionChanged();
    Q_EMIT conversationDeleted(id);
}

QCoro::Task<> ConversationController::onUpdate(UpdateConversation event, Emitter emit)
{
    ConversationState next = state();
    const auto found = std::find_if(next.conversations.cbegin(), next.conversations.cend(),
                                    [&](const Conversation &c) { return sameConversation(c, event.conversation); });
    if (found == next.conversations.cend() || *found == event.conversation)
        co_return;
    const qsizetype from = found - next.conversations.cbegin();
    const bool pinning = event.conversation.pinned != found->pinned;
    next.conversations.removeAt(from);
    // Pinned: last of all; unpinned: last of the unpinned.
    const qsizetype to = !pinning ? from : event.conversation.pinned ? next.conversations.size() : next.unpinnedCount();
    next.conversations.insert(to, event.conversation);
    if (sameConversation(next.selectedConversation, event.conversation))
        next.selectedConversation = event.conversation;
    emit(std::move(next));
    writeList();
    if (from == to)
        Q_EMIT conversationChanged(int(from));
    else
        Q_EMIT conversationMoved(int(from), int(to));
}

QCoro::Task<> ConversationController::onRemoveFrom(RemoveMessagesFrom event, Emitter emit)
{
    const QList<ChatMessage> &all = state().allMessages;
    const auto found = std::find_if(all.cbegin(), all.cend(),
                                    [&](const ChatMessage &m) { return identity(m.id) == event.id; });
    if (found == all.cend())
        co_return;
    const QString conversation = identity(found->conversation);
    const qsizetype first = found - all.cbegin();
    if (m_store)
        keepUnreadable();
    // One message at a time, the newest first, each announced once the state lacks it: its row
    // holds, and the lists follow row by row. The lists change in place, so a store of
    // thousands of messages is not copied once per message.
    for (qsizetype i = all.size() - 1; i >= first; --i) {
        if (identity(state().allMessages[i].conversation) != conversation)
            continue;
        const QString id = identity(state().allMessages[i].id);
        const bool shown = identity(state().selectedConversation.id) == conversation;
        const qsizetype row = shown ? rowOf(state().messages, id) : -1;
        const bool applied = emit.inPlace([&](ConversationState &next) {
            next.allMessages.removeAt(i);
            if (row >= 0)
                next.messages.removeAt(row);
        });
        if (!applied)
            co_return;
        const quint64 sequence = m_sequences[size_t(i)];
        m_sequences.erase(m_sequences.begin() + i);
        if (m_store)
            runGuarded(m_store->remove(entries::messageKey(sequence)));
        if (row >= 0)
            Q_EMIT messageRemoved(int(row));
        Q_EMIT messageDeleted(id);
    }
}

} // namespace tessary
