/*
 * Holds the hits of the latest answered query and replaces them as a whole. A new query goes to
 * m_search, whose answer comes back through onHits; a query without words skips the search and
 * goes there directly. Until an answer arrives the old rows stay, which is why the query and the
 * answered query are kept apart.
 */
#include "searchresultsmodel.h"

#include "chat/conversationcontroller.h"

#include <algorithm>
#include <utility>

namespace tessary::ui {

SearchResultsModel::SearchResultsModel(ConversationController *conversations, QObject *parent)
    : QAbstractListModel(parent)
    , m_conversations(conversations)
    , m_search(conversations)
{
    connect(&m_search, &ConversationSearch::hitsReady, this, &SearchResultsModel::onHits);
}

int SearchResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_hits.size());
}

QVariant SearchResultsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SearchHit &hit = m_hits[index.row()];
    switch (role) {
    case TitleRole:
        return hit.title;
    case SnippetRole:
        // Each piece is cut from the plain snippet and escaped afterwards, because the match
        // position counts unescaped characters. In "R&D x" position 4 is the "x", but in the
        // escaped text it would fall inside the ampersand's entity.
        return hit.snippet.left(hit.snippetMatch).toHtmlEscaped() + QStringLiteral("<b>")
            + hit.snippet.mid(hit.snippetMatch, hit.matchLength).toHtmlEscaped() + QStringLiteral("</b>")
            + hit.snippet.mid(hit.snippetMatch + hit.matchLength).toHtmlEscaped();
    case ConversationIdRole:
        return hit.conversationId;
    case MessageIdRole:
        return hit.messageId;
    default:
        return {};
    }
}

QHash<int, QByteArray> SearchResultsModel::roleNames() const
{
    return {{TitleRole, "title"}, {SnippetRole, "snippet"}, {ConversationIdRole, "conversationId"},
        {MessageIdRole, "messageId"}};
}

void SearchResultsModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    if (SearchIndex::words(query).isEmpty()) {
        onHits(query, {});
        return;
    }
    m_search.query(query);
}

void SearchResultsModel::onHits(const QString &query, const QList<SearchHit> &hits)
{
    // Drops the answer to a query that has since been replaced, including one replaced by a query
    // without words.
    if (query != m_query)
        return;
    beginResetModel();
    m_hits = hits;
    endResetModel();
    // Signalled after the rows are in place, and only if the answered text differs; a second
    // answer to the same query just renews the rows.
    if (std::exchange(m_answered, query) != query)
        Q_EMIT answeredQueryChanged();
}

void SearchResultsModel::open(int row)
{
    if (row < 0 || row >= m_hits.size() || !m_conversations)
        return;
    // Held by value, so the message id emitted at the end does not depend on m_hits staying as it
    // is during the send.
    const SearchHit hit = m_hits[row];
    const QList<Conversation> &conversations = m_conversations->state().conversations;
    const auto found = std::find_if(conversations.cbegin(), conversations.cend(),
        [&](const Conversation &c) { return c.id == hit.conversationId; });
    // The hits keep their own ids, so the conversation may be gone from the state by now; the row
    // then does nothing.
    if (found == conversations.cend())
        return;
    m_conversations->send(SelectConversation{*found});
    Q_EMIT opened(hit.messageId, m_query);
}

} // namespace tessary::ui
