/*
 * Keeps name and value pairs in the order they were added and serves them to QML as a flat list
 * model. Changes come in through put() and remove(), which announce them to the views, while the
 * secret flag is worked out from the name on each read.
 */
#include "namedvaluelist.h"

namespace tessary::ui {

NamedValueList::NamedValueList(bool ignoreCase, Rule isSecret, QObject *parent)
    : QAbstractListModel(parent)
    , m_ignoreCase(ignoreCase)
    , m_isSecret(std::move(isSecret))
{
}

int NamedValueList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant NamedValueList::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &[name, value] = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return name;
    case ValueRole:
        return value;
    case SecretRole:
        return m_isSecret(name);
    }
    return {};
}

QHash<int, QByteArray> NamedValueList::roleNames() const
{
    return {{NameRole, "entryName"}, {ValueRole, "entryValue"}, {SecretRole, "secret"}};
}

void NamedValueList::put(const QString &name, const QString &value)
{
    const Qt::CaseSensitivity cs = m_ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        // At most one row can match, because rows are only ever added below after this search.
        // When case is ignored, putting "accept" over "Accept" keeps the row's place but takes the
        // new spelling.
        if (m_rows[row].first.compare(name, cs) == 0) {
            m_rows[row] = {name, value};
            Q_EMIT dataChanged(index(int(row)), index(int(row)));
            return;
        }
    }
    // Appending to two rows announces index 2 as both first and last.
    beginInsertRows({}, count(), count());
    m_rows.append({name, value});
    endInsertRows();
    Q_EMIT countChanged();
}

void NamedValueList::remove(int row)
{
    if (row < 0 || row >= count())
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
}

} // namespace tessary::ui
