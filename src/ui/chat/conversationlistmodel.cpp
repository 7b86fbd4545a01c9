/*
 * Shows the stored conversations as rows and turns actions on a row into events for the store. An
 * action looks up the row's conversation and sends an event; the rows change only when the store's
 * signals come back. Two roles need notices of their own: the key holds the row number, so it
 * changes whenever rows shift, and the selected flag is judged against a cached id. Export and
 * import work on files instead, and return their errors as text for the user.
 */
#include "conversationlistmodel.h"

#include "base/errors.h"
#include "chat/conversationcontroller.h"
#include "chat/conversationfile.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tessary::ui {

ConversationListModel::ConversationListModel(ConversationController *conversations, QObject *parent)
    : ReversedStoreModel(parent)
    , m_conversations(conversations)
{
    connect(conversations, &ConversationController::conversationInserted, this, &ConversationListModel::onInserted);
    connect(conversations, &ConversationController::conversationRemoved, this, &ConversationListModel::onRemoved);
    // The indexes in these signals are positions in the store, not rows. The title's signal goes
    // out for a change of whichever conversation, without checking that it is the selected one.
    connect(conversations, &ConversationController::conversationChanged, this,
            [this](int index) {
                storeChanged(index, {TitleRole, PinnedRole});
                Q_EMIT selectedTitleChanged(); // a rename of the selected conversation
            });
    connect(conversations, &ConversationController::conversationMoved, this, &ConversationListModel::onMoved);
    connect(conversations, &ConversationController::selectionChanged, this, &ConversationListModel::onSelectionChanged);
    reload();
}

qsizetype ConversationListModel::storeCount() const
{
    return m_conversations ? m_conversations->state().conversations.size() : 0;
}

void ConversationListModel::reloading()
{
    m_selectedId = m_conversations ? m_conversations->state().selectedConversation.id.value_or(QString()) : QString();
}

// The pointer leads into the store's own list, so it is good only until that list changes; use it
// at once and don't keep it.
const Conversation *ConversationListModel::at(int row) const
{
    const qsizetype index = storeIndex(row);
    return index >= 0 ? &m_conversations->state().conversations[index] : nullptr;
}

QVariant ConversationListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Conversation *conversation = at(index.row());
    if (!conversation)
        return {};
    const QString id = conversation->id.value_or(QString());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return conversation->title.value_or(QString());
    case SelectedRole:
        // The empty conversation may have no id, and m_selectedId is then empty; without the first
        // test a stored conversation lacking an id would show as selected.
        return !id.isEmpty() && id == m_selectedId;
    case KeyRole:
        // Id "a7" in row 3 gives "a7-3", and "a7-4" once a row is inserted above it. That is why
        // each shift of rows must be followed by a change notice for this role.
        return id + QLatin1Char('-') + QString::number(index.row());
    case PinnedRole:
        return conversation->pinned;
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationListModel::roleNames() const
{
    return {{TitleRole, "title"}, {SelectedRole, "selected"}, {KeyRole, "key"}, {PinnedRole, "pinned"}};
}

void ConversationListModel::select(int row)
{
    if (const Conversation *conversation = at(row))
        m_conversations->send(SelectConversation{*conversation});
}

void ConversationListModel::remove(int row)
{
    if (const Conversation *conversation = at(row))
        m_conversations->send(DeleteConversation{*conversation});
}

void ConversationListModel::createNew()
{
    if (m_conversations)
        m_conversations->send(SelectConversation{Conversation{}});
}

QString ConversationListModel::selectedTitle() const
{
    return m_conversations ? m_conversations->state().selectedConversation.title.value_or(QString()) : QString();
}

void ConversationListModel::rename(int row, const QString &title)
{
    const Conversation *conversation = at(row);
    // simplified() also folds inner white space, so a title pasted over two lines becomes one
    // line.
    const QString trimmed = title.simplified();
    if (!conversation || trimmed.isEmpty())
        return;
    // The store's conversation is const here: a copy is changed and sent, and the row follows when
    // the store reports the update.
    Conversation renamed = *conversation;
    renamed.title = trimmed;
    m_conversations->send(UpdateConversation{std::move(renamed)});
}

QString ConversationListModel::exportTo(int row, const QUrl &file, const QString &format)
{
    const Conversation *conversation = at(row);
    if (!conversation)
        return tr("The conversation is no longer there.");
    if (!file.isLocalFile())
        return tr("Choose a file on this computer.");
    try {
        conversationfile::writeFile(file.toLocalFile(),
            format == QLatin1String("json") ? conversationfile::Format::Json : conversationfile::Format::Markdown,
            *conversation, m_conversations->state().messagesOf(*conversation));
    } catch (const Error &error) {
        return tr("Could not export the conversation: %1").arg(error.message());
    }
    return {};
}

QString ConversationListModel::importFrom(const QUrl &file)
{
    if (!m_conversations)
        return tr("Nothing can be imported now.");
    if (!file.isLocalFile())
        return tr("Choose a file on this computer.");
    try {
        // The file is read in full before store() is entered, so one that cannot be read throws
        // while the store is still untouched.
        conversationfile::store(*m_conversations, conversationfile::readFile(file.toLocalFile()));
    } catch (const Error &error) {
        return tr("Nothing was imported: %1").arg(error.message());
    }
    return {};
}

QString ConversationListModel::exportName(int row) const
{
    const Conversation *conversation = at(row);
    QString name = conversation ? conversation->title.value_or(QString()).simplified() : QString();
    // A run of refused characters becomes one space, and the spaces are folded afterwards: "Q1/Q2:
    // plan?" ends as "Q1 Q2 plan".
    static const QRegularExpression refused(QStringLiteral(R"([\\/:*?"<>|\x00-\x1f]+)"));
    name.replace(refused, QStringLiteral(" "));
    name = name.simplified().left(80);
    // Leading dots would make a hidden file on Unix systems. A title of dots alone is left empty
    // and falls back to the general name below.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? tr("Conversation") : name;
}

QUrl ConversationListModel::fileFolder() const
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(documents.isEmpty() ? QDir::homePath() : documents);
}

QUrl ConversationListModel::fileIn(const QString &name) const
{
    return QUrl::fromLocalFile(QDir(fileFolder().toLocalFile()).filePath(name));
}

void ConversationListModel::setPinned(int row, bool pinned)
{
    const Conversation *conversation = at(row);
    if (!conversation)
        return;
    Conversation changed = *conversation;
    changed.pinned = pinned;
    m_conversations->send(UpdateConversation{std::move(changed)});
}

void ConversationListModel::onMoved(int from, int to)
{
    storeMoved(from, to);
    // Every row between the two places moved by one, so its key changed.
    const int first = std::min(rowOf(from), rowOf(to));
    // Rows run opposite to the store's order, so a move to a higher index is a move to a lower
    // row. Minimum and maximum put the range in the ascending order dataChanged() needs.
    const int last = std::max(rowOf(from), rowOf(to));
    if (first >= 0 && last < rowCount())
        Q_EMIT dataChanged(index(first), index(last), {KeyRole});
}

void ConversationListModel::onInserted(int index)
{
    const int before = rowCount();
    storeInserted(index);
    // Keys are announced only when exactly one row was added. The new row is read afresh anyway,
    // so the notice starts with the one below it.
    if (rowCount() == before + 1)
        keysShiftedFrom(rowOf(index) + 1);
}

void ConversationListModel::onRemoved(int index)
{
    const int before = rowCount();
    // Taken while the removed row still counts. After the removal the same number belongs to the
    // row that moved up, the first whose key changed.
    const int row = rowOf(index);
    storeRemoved(index);
    if (rowCount() == before - 1)
        keysShiftedFrom(row);
}

void ConversationListModel::keysShiftedFrom(int first)
{
    // Nothing is left to announce when the last row was the one removed.
    if (first < rowCount())
        Q_EMIT dataChanged(index(first), index(rowCount() - 1), {KeyRole});
}

void ConversationListModel::onSelectionChanged()
{
    if (!m_conversations)
        return;
    // The new id is in place before either signal, so a view that reads the previous row again
    // finds it no longer selected.
    const QString previous
        = std::exchange(m_selectedId, m_conversations->state().selectedConversation.id.value_or(QString()));
    selectedRowChanged(previous);
    selectedRowChanged(m_selectedId);
    Q_EMIT selectedTitleChanged();
}

void ConversationListModel::selectedRowChanged(const QString &id)
{
    if (id.isEmpty() || !m_conversations)
        return;
    const QList<Conversation> &conversations = m_conversations->state().conversations;
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        const int row = rowOf(i);
        // The bounds keep the signal within the rows the model has. An id that is no longer
        // stored, as after a deletion, matches nothing and sends no signal.
        if (row >= 0 && row < rowCount() && conversations[i].id.value_or(QString()) == id)
            Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
    }
}

} // namespace tessary::ui
