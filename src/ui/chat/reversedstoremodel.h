#pragma once

// ReversedStoreModel: the base of a list model that shows one of the conversation store's lists
// newest first (the reverse of the stored order) and follows it row by row. The store says
// which item was inserted, changed or removed after its list already holds the change; the
// model announces that one row and reads the store's list where it is rather than keeping a
// copy (a copy shared with the store would make the store copy its whole list at every
// streamed piece). While a row is being announced, rows read the list as it was before.

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace tessary::ui {

class ReversedStoreModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    int rowCount(const QModelIndex &parent = {}) const override;

protected:
    using QAbstractListModel::QAbstractListModel;

    // How many items the store's list holds now.
    virtual qsizetype storeCount() const = 0;
    // Runs inside a reload, between the model's reset signals: state that rows read is taken
    // from the store here.
    virtual void reloading() { }

    // The store index of the item shown at `row`; -1 when there is none (the row being removed).
    qsizetype storeIndex(int row) const;
    // The row showing the store's item at `index` (outside an announcement).
    int rowOf(qsizetype index) const { return m_count - 1 - int(index); }

    // The store inserted, changed or removed its item at `index`.
    void storeInserted(qsizetype index);
    void storeChanged(qsizetype index, const QList<int> &roles = {});
    void storeRemoved(qsizetype index);
    // The store moved its item from `from` to `to` (and may have changed it).
    void storeMoved(qsizetype from, qsizetype to);
    // Starts over from the store's list.
    void reload();

private:
    // Whether the store's list is ours changed by `delta` items; otherwise the model reloads.
    bool follows(qsizetype delta);

    int m_count = 0; // the rows announced so far
    // While a row is announced as inserted or removed, the store's list already holds the
    // change and the model still shows the list before it: the store index of the change and
    // +1 (inserted) or -1 (removed).
    qsizetype m_changeIndex = -1;
    int m_changeDelta = 0;
};

} // namespace tessary::ui
