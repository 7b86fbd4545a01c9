#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tessary {

// The libraries built into the program with their licence texts, for the licence page. The list
// is generated when the program is built, from the npm packages' licence files and the Debian
// copyright files of the libraries it links.
class LicenseListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count CONSTANT)
public:
    enum Role { NameRole = Qt::UserRole + 1, VersionRole, LicenseRole, TextRole };
    Q_ENUM(Role)

    struct Entry
    {
        QString name;
        QString version;
        QString license; // the declared licence, e.g. "MIT"
        QString text;
    };

    // Loads the list compiled into the program.
    explicit LicenseListModel(QObject *parent = nullptr);
    // Loads the list from a JSON file of the generated form; a file that cannot be read or
    // parsed gives an empty list and a warning.
    LicenseListModel(const QString &path, QObject *parent);

    int count() const { return int(m_entries.size()); }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<Entry> m_entries;
};

} // namespace tessary
