#pragma once

// ConversationListModel: the conversation drawer's list, newest first (the reverse of the stored
// order, so the pinned ones come first). A conversation added, renamed, pinned or deleted is one
// row inserted, changed, moved or removed, so the drawer can animate just that row. Rows are selected, deleted and created through the
// invokable methods, which send the store's events; the model itself only follows the store.

#include "model/conversation.h"
#include "reversedstoremodel.h"

#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tessary {
class ConversationController;
}

namespace tessary::ui {

class ConversationListModel : public ReversedStoreModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat session")
    // The selected conversation's title; empty when none is selected or it has none.
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY selectedTitleChanged)
    // Where the export and import dialogs open: the user's documents folder.
    Q_PROPERTY(QUrl fileFolder READ fileFolder CONSTANT)

public:
    enum Role {
        TitleRole = Qt::UserRole + 1, // empty when the conversation has none
        SelectedRole,
        KeyRole, // the conversation id, "-" and the row
        PinnedRole,
    };
    Q_ENUM(Role)

    explicit ConversationListModel(ConversationController *conversations, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void select(int row);
    Q_INVOKABLE void remove(int row);
    // Selects the empty conversation: the next message sent starts a new one.
    Q_INVOKABLE void createNew();
    // Gives the conversation the user's title; a blank one changes nothing.
    Q_INVOKABLE void rename(int row, const QString &title);
    Q_INVOKABLE void setPinned(int row, bool pinned);
    // Writes the conversation of `row` to the local `file` as Markdown ("md") or JSON ("json").
    // Returns what went wrong, for the user, or an empty text once the file is written.
    Q_INVOKABLE QString exportTo(int row, const QUrl &file, const QString &format);
    // Stores the conversation exported as JSON in `file`, whole and selected, or nothing and
    // says why (as exportTo() does).
    Q_INVOKABLE QString importFrom(const QUrl &file);
    // The name an export of `row` is offered under: its title, without characters file systems
    // refuse, and without suffix.
    Q_INVOKABLE QString exportName(int row) const;
    QUrl fileFolder() const;
    // The file `name` in fileFolder.
    Q_INVOKABLE QUrl fileIn(const QString &name) const;

    QString selectedTitle() const;

Q_SIGNALS:
    void selectedTitleChanged();

private:
    qsizetype storeCount() const override;
    void reloading() override;
    // The store's conversation shown at `row`; null for the row being removed.
    const Conversation *at(int row) const;
    void onInserted(int index);
    void onRemoved(int index);
    void onMoved(int from, int to);
    void onSelectionChanged();
    // The rows from `first` down shifted by one, so their keys changed.
    void keysShiftedFrom(int first);
    void selectedRowChanged(const QString &id);

    QPointer<ConversationController> m_conversations;
    QString m_selectedId;
};

} // namespace tessary::ui
