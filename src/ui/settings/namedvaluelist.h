#pragma once

// NamedValueList: the environment variables or the headers of a server being added, as rows of
// a name and a value in the order they were put in. A name put in again replaces the earlier
// value in its place (headers compare names without case). A row's value is flagged secret when the list's rule says so: the screen then shows
// dots instead.

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tessary::ui {

class NamedValueList : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of a draft")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { NameRole = Qt::UserRole + 1, ValueRole, SecretRole };
    using Rule = std::function<bool(const QString &)>;

    // `ignoreCase`: names that differ only in case are the same name.
    NamedValueList(bool ignoreCase, Rule isSecret, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<QPair<QString, QString>> &rows() const { return m_rows; }

    void put(const QString &name, const QString &value);
    Q_INVOKABLE void remove(int row);

Q_SIGNALS:
    void countChanged();

private:
    bool m_ignoreCase;
    Rule m_isSecret;
    QList<QPair<QString, QString>> m_rows;
};

} // namespace tessary::ui
