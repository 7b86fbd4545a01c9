#include "searchindex.h"

#include "conversationstate.h"

#include <QHash>
#include <QRegularExpression>

namespace tessary {

namespace {

constexpr qsizetype SnippetBefore = 40;
constexpr qsizetype SnippetLength = 160;

QChar foldChar(QChar c)
{
    // A letter with an accent is its base letter: the first of its canonical decomposition.
    if (c.decompositionTag() == QChar::Canonical) {
        const QString parts = c.decomposition();
        if (!parts.isEmpty())
            c = parts.front();
    }
    return c.toCaseFolded();
}

// Whether `folded` holds every word; the place of the first one.
std::optional<qsizetype> matchAll(const QString &folded, const QStringList &words)
{
    qsizetype first = -1;
    for (const QString &word : words) {
        const qsizetype at = folded.indexOf(word);
        if (at < 0)
            return std::nullopt;
        if (first < 0)
            first = at;
    }
    return first;
}

// The text around `at`, on one line, with the match's place in it.
std::pair<QString, qsizetype> snippetAround(const QString &text, qsizetype at)
{
    qsizetype start = std::max<qsizetype>(0, at - SnippetBefore);
    // Starts at a word where there is one near.
    if (start > 0) {
        const qsizetype space = text.indexOf(QLatin1Char(' '), start);
        if (space >= 0 && space < at)
            start = space + 1;
    }
    QString snippet = text.mid(start, SnippetLength);
    for (QChar &c : snippet)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    qsizetype match = at - start;
    if (start > 0) {
        snippet.prepend(QChar(0x2026));
        ++match;
    }
    if (start + SnippetLength < text.size())
        snippet.append(QChar(0x2026));
    return {snippet, match};
}

bool searchable(const ChatMessage &message)
{
    return message.role != MessageRole::loading && message.content && !message.content->isEmpty();
}

} // namespace

QString SearchIndex::fold(const QString &text)
{
    QString folded(text.size(), Qt::Uninitialized);
    QChar *out = folded.data();
    for (const QChar c : text)
        *out++ = c.unicode() < 0x80 ? QChar(c.unicode() >= 'A' && c.unicode() <= 'Z' ? c.unicode() + 32 : c.unicode())
                                    : foldChar(c);
    return folded;
}

QStringList SearchIndex::words(const QString &query)
{
    return fold(query).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

void SearchIndex::rebuild(const ConversationState &state)
{
    m_snapshot = Snapshot{};
    m_snapshot.entries.reserve(state.allMessages.size());
    for (const ChatMessage &message : state.allMessages)
        if (searchable(message))
            m_snapshot.entries.append(Entry{message.conversation.value_or(QString()), message.id.value_or(QString()),
                *message.content, fold(*message.content)});
    setConversations(state.conversations);
}

qsizetype SearchIndex::positionOf(const QString &messageId) const
{
    // Streamed pieces update the newest messages: looked for from the end.
    for (qsizetype i = m_snapshot.entries.size() - 1; i >= 0; --i)
        if (m_snapshot.entries[i].messageId == messageId)
            return i;
    return -1;
}

void SearchIndex::saveMessage(const ChatMessage &message)
{
    const QString id = message.id.value_or(QString());
    const qsizetype at = positionOf(id);
    if (!searchable(message)) {
        if (at >= 0)
            m_snapshot.entries.removeAt(at);
        return;
    }
    Entry entry{message.conversation.value_or(QString()), id, *message.content, fold(*message.content)};
    if (at >= 0)
        m_snapshot.entries[at] = std::move(entry);
    else
        m_snapshot.entries.append(std::move(entry));
}

void SearchIndex::removeMessage(const QString &id)
{
    if (const qsizetype at = positionOf(id); at >= 0)
        m_snapshot.entries.removeAt(at);
}

void SearchIndex::removeConversation(const QString &conversationId)
{
    m_snapshot.entries.removeIf([&](const Entry &entry) { return entry.conversationId == conversationId; });
    m_snapshot.titles.removeIf([&](const Title &title) { return title.conversationId == conversationId; });
}

void SearchIndex::setConversations(const QList<Conversation> &conversations)
{
    QList<Title> titles;
    titles.reserve(conversations.size());
    for (const Conversation &conversation : conversations) {
        const QString title = conversation.title.value_or(QString());
        titles.append(Title{conversation.id.value_or(QString()), title, fold(title)});
    }
    m_snapshot.titles = std::move(titles);
}

qsizetype SearchIndex::foldedBytes() const
{
    qsizetype bytes = m_snapshot.entries.size() * qsizetype(sizeof(Entry));
    for (const Entry &entry : m_snapshot.entries)
        bytes += entry.folded.size() * qsizetype(sizeof(QChar));
    for (const Title &title : m_snapshot.titles)
        bytes += qsizetype(sizeof(Title)) + title.folded.size() * qsizetype(sizeof(QChar));
    return bytes;
}

QList<SearchHit> SearchIndex::search(const Snapshot &snapshot, const QString &query, qsizetype limit)
{
    QList<SearchHit> hits;
    const QStringList words = SearchIndex::words(query);
    if (words.isEmpty())
        return hits;
    QHash<QString, QString> titles;
    for (const Title &title : snapshot.titles)
        titles.insert(title.conversationId, title.title);
    for (qsizetype i = snapshot.entries.size() - 1; i >= 0 && hits.size() < limit; --i) {
        const Entry &entry = snapshot.entries[i];
        // A message of no listed conversation (left by a cut-short delete) is not shown.
        const auto title = titles.constFind(entry.conversationId);
        if (title == titles.cend())
            continue;
        const auto at = matchAll(entry.folded, words);
        if (!at)
            continue;
        auto [snippet, match] = snippetAround(entry.text, *at);
        hits.append(
            SearchHit{entry.conversationId, *title, entry.messageId, std::move(snippet), match, words.front().size()});
    }
    for (qsizetype i = snapshot.titles.size() - 1; i >= 0 && hits.size() < limit; --i) {
        const Title &title = snapshot.titles[i];
        if (const auto at = matchAll(title.folded, words))
            hits.append(
                SearchHit{title.conversationId, title.title, QString(), title.title, *at, words.front().size()});
    }
    return hits;
}

} // namespace tessary
