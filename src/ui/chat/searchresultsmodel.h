#pragma once

// SearchResultsModel: the drawer's search. Setting `query` searches every conversation off the
// GUI thread (ConversationSearch); the rows are the hits, newest first, each with its
// conversation's title and a snippet with the match in bold. Opening a row selects its
// conversation and says which message to show.

#include "chat/conversationsearch.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tessary {
class ConversationController;
}

namespace tessary::ui {

class SearchResultsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat session")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // The query the rows answer: behind `query` while its search runs.
    Q_PROPERTY(QString answeredQuery READ answeredQuery NOTIFY answeredQueryChanged)

public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        SnippetRole, // rich text: the snippet escaped, its match in bold
        ConversationIdRole,
        MessageIdRole,
    };
    Q_ENUM(Role)

    explicit SearchResultsModel(ConversationController *conversations, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString query() const { return m_query; }
    QString answeredQuery() const { return m_answered; }
    void setQuery(const QString &query);

    // Selects the hit's conversation, then tells which message to show.
    Q_INVOKABLE void open(int row);

Q_SIGNALS:
    void queryChanged();
    void answeredQueryChanged();
    // `messageId` is empty for a title's hit.
    void opened(const QString &messageId, const QString &query);

private:
    void onHits(const QString &query, const QList<SearchHit> &hits);

    QPointer<ConversationController> m_conversations;
    ConversationSearch m_search;
    QString m_query;
    QString m_answered;
    QList<SearchHit> m_hits;
};

} // namespace tessary::ui
