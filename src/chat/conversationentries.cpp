/*
 * Converts between stored entries and the conversation state, and checks entries about to be
 * imported. restore() collects the message keys in number order, then takes either the one-entry
 * layout whole or the list entry, with the messages read at once or left to readMessages(). Both
 * fill state.allMessages and sequences in step, so that element i of one belongs to element i of
 * the other. A record that does not convert is not thrown to their caller: it empties the state
 * and is reported in Restored beside the raw entries, whereas checkImport() keeps nothing and
 * throws.
 */
#include "conversationentries.h"

#include "model/recordjson.h"

#include <algorithm>

namespace tessary::conversationentries {

const QString singleEntryKey = QStringLiteral("ConversationController");
const QString listKey = QStringLiteral("ConversationController.conversations");
const QString messagePrefix = QStringLiteral("ConversationController.message.");

namespace {
constexpr char ConversationsMember[] = "ConversationStateConversations";
constexpr char MessagesMember[] = "ConversationStateAll";

// A record reader's failure, prefixed with where in the entries it happened.
template <typename Read> auto at(const QString &path, Read read)
{
    // Only RecordFormatError gets the path put before it; any other exception passes through
    // unchanged. Nested paths are built by the caller, as in checkImport().
    try {
        return read();
    } catch (const RecordFormatError &error) {
        throw RecordFormatError(path + QStringLiteral(": ") + error.message());
    }
}
} // namespace

QString messageKey(quint64 sequence)
{
    return messagePrefix + QString::number(sequence);
}

std::optional<quint64> sequenceOf(const QString &key)
{
    if (!key.startsWith(messagePrefix))
        return std::nullopt;
    const QStringView digits = QStringView(key).mid(messagePrefix.size());
    // Nineteen digits at most, so the number cannot overflow: 9999999999999999999 is still below
    // the quint64 maximum of 18446744073709551615, and restore() can add 1 to it. Testing for the
    // characters 0 to 9 also refuses signs, spaces and digits of other scripts.
    if (digits.isEmpty() || digits.size() > 19
        || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    return digits.toULongLong();
}

Json listJson(const QList<Conversation> &conversations)
{
    Json list = Json::array();
    for (const Conversation &conversation : conversations)
        list.push_back(conversation.toJson());
    Json json = Json::object();
    json[ConversationsMember] = std::move(list);
    return json;
}

namespace {

// The entries that could not be converted, in the earlier one-entry shape, to be kept aside:
// the list entry (only its conversations when it read) and every message entry.
Json unreadableEntries(const StateStore &store, const std::vector<std::pair<quint64, QString>> &messageKeys, bool listRead)
{
    // The shape is the one restore() reads from the single entry, so a missing list becomes null.
    // A list that did not read is put in whole, since its conversations member may be the very
    // part that is wrong.
    Json raw = Json::object();
    const auto list = store.read(listKey);
    raw[ConversationsMember] = !list ? Json()
        : !listRead               ? *list
        : list->contains(ConversationsMember) ? (*list)[ConversationsMember]
                                              : Json();
    Json messages = Json::array();
    for (const auto &[sequence, key] : messageKeys)
        if (const auto message = store.read(key))
            messages.push_back(*message);
    raw[MessagesMember] = std::move(messages);
    return raw;
}

} // namespace

Restored restore(const StateStore &store, MessageReading reading)
{
    Restored restored;
    std::vector<std::pair<quint64, QString>> messageKeys;
    for (const QString &key : store.keys()) {
        if (const auto sequence = sequenceOf(key)) {
            messageKeys.emplace_back(*sequence, key);
            restored.storedKeys.append(key);
            // Counted for every key found, whichever layout is read afterwards: with messages 3
            // and 7 stored, the next number is 8. The number stays valid when reading fails, so a
            // new message does not take the key of an entry that is still there.
            restored.nextSequence = std::max(restored.nextSequence, *sequence + 1);
        }
    }
    // Sorting the pairs orders them by number. As text, the key ending in 10 would come before the
    // one ending in 9, and the messages would be restored out of order.
    std::sort(messageKeys.begin(), messageKeys.end());

    if (const auto single = store.read(singleEntryKey)) {
        // The earlier layout wins over any message entries beside it: those can only be a
        // conversion that was cut short, and it is done again from the start.
        restored.singleEntry = true;
        try {
            if (!single->is_object())
                throw RecordFormatError(QStringLiteral("the stored entry %1 is not an object").arg(singleEntryKey));
            restored.state = ConversationState::fromJson(*single);
            // The single entry holds no numbers, so position serves: three messages get 0, 1 and
            // 2. If a key numbered 7 lies beside it, nextSequence stays 8 rather than falling back
            // to 3.
            for (qsizetype i = 0; i < restored.state.allMessages.size(); ++i)
                restored.sequences.push_back(quint64(i));
            restored.nextSequence
                = std::max<quint64>(restored.nextSequence, quint64(restored.state.allMessages.size()));
        } catch (...) {
            restored.error = std::current_exception();
            restored.unreadable = *single;
            // Conversion may have failed after part of the work was done, so state and sequences
            // are both reset to keep them the same length. nextSequence and storedKeys are left as
            // found.
            restored.state = ConversationState{};
            restored.sequences.clear();
        }
        return restored;
    }

    const auto list = store.read(listKey);
    restored.hasList = list.has_value();
    try {
        if (list) {
            if (!list->is_object())
                throw RecordFormatError(QStringLiteral("the stored entry %1 is not an object").arg(listKey));
            restored.state = ConversationState::fromJson(*list);
        }
    } catch (...) {
        // Returning here leaves unreadMessages empty, so a later readMessages() adds no messages
        // to a state whose list could not be read. Their raw entries are already in unreadable.
        restored.error = std::current_exception();
        restored.unreadable = unreadableEntries(store, messageKeys, false);
        restored.state = ConversationState{};
        return restored;
    }
    restored.unreadMessages = std::move(messageKeys);
    if (reading == MessageReading::AtOnce)
        readMessages(store, restored);
    return restored;
}

void readMessages(const StateStore &store, Restored &restored)
{
    // Taking the list out first makes a second call find nothing to read, even after a failure.
    // The local copy is still needed below to collect the raw entries.
    const auto messageKeys = std::exchange(restored.unreadMessages, {});
    try {
        // Room for every message at once: growing a list of 20,000 messages step by step copies
        // them again at every step.
        restored.state.allMessages.reserve(restored.state.allMessages.size() + qsizetype(messageKeys.size()));
        restored.sequences.reserve(restored.sequences.size() + messageKeys.size());
        for (const auto &[sequence, key] : messageKeys) {
            const auto message = store.read(key);
            // An entry that is no longer in the store is skipped together with its number. Gaps in
            // the numbers do no harm, because only their order matters.
            if (!message)
                continue;
            // The conversion runs before either list grows, and the number is added only once the
            // message is in.
            restored.state.allMessages.append(at(key, [&] { return ChatMessage::fromJson(*message); }));
            restored.sequences.push_back(sequence);
        }
    } catch (...) {
        restored.error = std::current_exception();
        restored.unreadable = unreadableEntries(store, messageKeys, true);
        // One bad message drops the conversation list as well, although that list had read without
        // error. The raw list goes into unreadable, where passing true selects only its
        // conversations member.
        restored.state = ConversationState{};
        restored.sequences.clear();
    }
}

// The converted records are thrown away; only whether they convert counts. Both layouts are
// checked when both are present, although restore() would read just the single entry.
void checkImport(const Json &entries)
{
    if (const auto single = entries.find(toStd(singleEntryKey)); single != entries.end()) {
        const QString path = singleEntryKey;
        if (!single->is_object())
            throw RecordFormatError(path + QStringLiteral(": expected a JSON object"));
        // A member that is absent or null counts as an empty list. A bad third message is reported
        // under ConversationController.ConversationStateAll[2], since the index starts at 0.
        for (const char *member : {ConversationsMember, MessagesMember}) {
            const auto list = single->find(member);
            if (list == single->end() || list->is_null())
                continue;
            const QString listPath = path + QLatin1Char('.') + QLatin1String(member);
            if (!list->is_array())
                throw RecordFormatError(listPath + QStringLiteral(": expected a JSON array"));
            for (size_t i = 0; i < list->size(); ++i) {
                const QString elementPath = listPath + QStringLiteral("[%1]").arg(i);
                // This compares addresses, not text. It works because the loop takes its pointers
                // from these same two arrays; a separate literal with equal text would not be sure
                // to match.
                if (member == MessagesMember)
                    at(elementPath, [&] { return ChatMessage::fromJson((*list)[i]); });
                else
                    at(elementPath, [&] { return Conversation::fromJson((*list)[i]); });
            }
        }
    }
    if (const auto list = entries.find(toStd(listKey)); list != entries.end())
        at(listKey, [&] { return ConversationState::fromJson(*list); });
    for (const auto &[key, value] : entries.items()) {
        // Tests whether there is a number, not its value, so message 0 is checked too. Keys that
        // are not message keys are passed over without an error.
        if (sequenceOf(toQString(key)))
            at(toQString(key), [&] { return ChatMessage::fromJson(value); });
    }
}

} // namespace tessary::conversationentries
