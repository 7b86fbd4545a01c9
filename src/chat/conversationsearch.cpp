/*
 * Keeps a search index of all conversations and answers queries from a worker thread. The index is
 * built on first use from the controller's state, and from then on the controller's signals update
 * it. Each query works on a snapshot, and its hits return through the application's event loop.
 */
#include "conversationsearch.h"

#include "conversationcontroller.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace tessary {

ConversationSearch::ConversationSearch(ConversationController *conversations, QObject *parent)
    : QObject(parent)
    , m_conversations(conversations)
{
    connect(conversations, &ConversationController::messageSaved, this, &ConversationSearch::onMessageSaved);
    connect(conversations, &ConversationController::messageDeleted, this, &ConversationSearch::onMessageRemoved);
    connect(
        conversations, &ConversationController::conversationDeleted, this, &ConversationSearch::onConversationDeleted);
    // These three signals share one signature, which the list in the loop requires;
    // conversationMoved carries two numbers and is connected separately.
    for (auto signal : {&ConversationController::conversationInserted, &ConversationController::conversationRemoved,
             &ConversationController::conversationChanged})
        connect(conversations, signal, this, &ConversationSearch::onConversationsChanged);
    connect(
        conversations, &ConversationController::conversationMoved, this, &ConversationSearch::onConversationsChanged);
}

void ConversationSearch::build()
{
    if (m_built || !m_conversations)
        return;
    // Stored messages may still be unread after a restart, and the index would then be built
    // without them.
    m_conversations->readMessages();
    m_index.rebuild(m_conversations->state());
    m_built = true;
}

const SearchIndex &ConversationSearch::index()
{
    build();
    return m_index;
}

void ConversationSearch::query(const QString &query)
{
    build();
    // Only the latest query reports: if query 5 starts while 4 is running, the hits of 4 arrive
    // with a number that no longer matches and are dropped.
    const quint64 generation = ++m_generation;
    QPointer<ConversationSearch> self(this);
    QThreadPool::globalInstance()->start([self, generation, query, snapshot = m_index.snapshot()] {
        QList<SearchHit> hits = SearchIndex::search(snapshot, query);
        // The application object is the context because this object may be gone by then. The
        // pointer is tested on the application's thread, not on the worker.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, query, hits = std::move(hits)] {
                if (self && generation == self->m_generation)
                    Q_EMIT self->hitsReady(query, hits);
            },
            Qt::QueuedConnection);
    });
}

void ConversationSearch::onMessageSaved(const ChatMessage &message)
{
    // Changes before the first build can be ignored, since build() reads the whole state. The
    // other handlers rely on this too.
    if (m_built)
        m_index.saveMessage(message);
}

void ConversationSearch::onMessageRemoved(const QString &id)
{
    if (m_built)
        m_index.removeMessage(id);
}

void ConversationSearch::onConversationsChanged()
{
    // The whole list is handed over whichever signal came, so the row numbers the signals carry
    // are not needed.
    if (m_built && m_conversations)
        m_index.setConversations(m_conversations->state().conversations);
}

void ConversationSearch::onConversationDeleted(const QString &id)
{
    if (m_built)
        m_index.removeConversation(id);
}

} // namespace tessary
