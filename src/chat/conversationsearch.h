#pragma once

// ConversationSearch: searching every conversation as the store changes. It keeps a SearchIndex
// in step with the conversation store (built at the first query, so a window that never
// searches never reads every message for it) and runs each query on a pool thread; only the
// newest query's hits are told.

#include "searchindex.h"

#include <QObject>
#include <QPointer>

namespace tessary {

class ConversationController;

class ConversationSearch : public QObject
{
    Q_OBJECT
public:
    // The store must outlive this object.
    explicit ConversationSearch(ConversationController *conversations, QObject *parent = nullptr);

    // Starts searching for `query`; hitsReady follows unless a newer query was asked first.
    void query(const QString &query);
    // The index, built first if it was not yet.
    const SearchIndex &index();

Q_SIGNALS:
    void hitsReady(const QString &query, const QList<tessary::SearchHit> &hits);

private:
    void build();
    void onMessageSaved(const ChatMessage &message);
    void onMessageRemoved(const QString &id);
    void onConversationsChanged();
    void onConversationDeleted(const QString &id);

    QPointer<ConversationController> m_conversations;
    SearchIndex m_index;
    bool m_built = false;
    quint64 m_generation = 0;
};

} // namespace tessary
