#pragma once

// SearchIndex: the conversation store's text kept ready for searching, updated as messages are
// stored and removed. Every message's text and every title is kept folded (case-folded, accents
// taken off, one character for one, so a match's place is its place in the text as stored).
// A query is a few words that must all be present in one message (or in a conversation's
// title); search() runs on a snapshot, so it may run on any thread while the index changes.

#include "model/chatmessage.h"
#include "model/conversation.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tessary {

struct ConversationState;

struct SearchHit
{
    QString conversationId;
    QString title;
    QString messageId; // empty for a title's hit
    QString snippet; // the text around the first word found, on one line
    qsizetype snippetMatch = 0; // where in the snippet the first word starts
    qsizetype matchLength = 0;

    bool operator==(const SearchHit &) const = default;
};

class SearchIndex
{
public:
    struct Entry
    {
        QString conversationId;
        QString messageId;
        QString text; // as stored (shared with the message)
        QString folded;
    };
    struct Title
    {
        QString conversationId;
        QString title;
        QString folded;
    };
    // What a query runs on: copies share the lists until the index changes them.
    struct Snapshot
    {
        QList<Entry> entries;
        QList<Title> titles;
    };

    static QString fold(const QString &text);
    // The query's words, folded; empty words dropped.
    static QStringList words(const QString &query);

    // Starts over from the store's conversations and messages.
    void rebuild(const ConversationState &state);
    // A message stored (new or changed).
    void saveMessage(const ChatMessage &message);
    void removeMessage(const QString &id);
    void removeConversation(const QString &conversationId);
    void setConversations(const QList<Conversation> &conversations);

    Snapshot snapshot() const { return m_snapshot; }
    qsizetype size() const { return m_snapshot.entries.size(); }
    // The bytes the index holds beyond the store's own texts (the folded copies and the lists).
    qsizetype foldedBytes() const;

    // Hits newest first: messages whose text holds every word, then conversations whose
    // title does; at most `limit`. Nothing for a query without words.
    static QList<SearchHit> search(const Snapshot &snapshot, const QString &query, qsizetype limit = 200);

private:
    qsizetype positionOf(const QString &messageId) const;

    Snapshot m_snapshot;
};

} // namespace tessary
