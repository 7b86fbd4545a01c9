#include "reversedstoremodel.h"

#include <QLoggingCategory>

namespace tessary::ui {

Q_LOGGING_CATEGORY(lcStoreModel, "tessary.ui.lists")

int ReversedStoreModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

qsizetype ReversedStoreModel::storeIndex(int row) const
{
    if (row < 0 || row >= m_count)
        return -1;
    qsizetype index = rowOf(row); // the same reflection maps both ways
    if (m_changeDelta != 0 && index >= m_changeIndex) {
        if (m_changeDelta < 0 && index == m_changeIndex)
            return -1; // already gone from the store
        index += m_changeDelta;
    }
    return index < storeCount() ? index : -1;
}

bool ReversedStoreModel::follows(qsizetype delta)
{
    if (storeCount() == m_count + delta)
        return true;
    // Only a store whose list was not the one shown (or held one id twice) gets here.
    qCInfo(lcStoreModel) << metaObject()->className() << "out of step with the store; reloading it";
    reload();
    return false;
}

void ReversedStoreModel::storeInserted(qsizetype index)
{
    if (!follows(1))
        return;
    const int row = m_count - int(index); // its row once the list is one longer
    m_changeIndex = index;
    m_changeDelta = 1;
    beginInsertRows({}, row, row);
    ++m_count;
    m_changeDelta = 0;
    endInsertRows();
}

void ReversedStoreModel::storeChanged(qsizetype index, const QList<int> &roles)
{
    if (!follows(0))
        return;
    const QModelIndex changed = this->index(rowOf(index));
    Q_EMIT dataChanged(changed, changed, roles);
}

void ReversedStoreModel::storeRemoved(qsizetype index)
{
    if (!follows(-1))
        return;
    const int row = rowOf(index);
    m_changeIndex = index;
    m_changeDelta = -1;
    beginRemoveRows({}, row, row);
    --m_count;
    m_changeDelta = 0;
    endRemoveRows();
}

void ReversedStoreModel::storeMoved(qsizetype from, qsizetype to)
{
    if (!follows(0) || from == to)
        return;
    const int fromRow = rowOf(from);
    const int toRow = rowOf(to);
    // Qt names the row the moved one goes before, counted before the move.
    beginMoveRows({}, fromRow, fromRow, {}, toRow > fromRow ? toRow + 1 : toRow);
    endMoveRows();
    const QModelIndex moved = index(toRow);
    Q_EMIT dataChanged(moved, moved);
}

void ReversedStoreModel::reload()
{
    beginResetModel();
    m_count = int(storeCount());
    m_changeDelta = 0;
    reloading();
    endResetModel();
}

} // namespace tessary::ui
