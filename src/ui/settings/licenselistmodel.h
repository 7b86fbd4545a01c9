#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace tessary::ui {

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

    // The list compiled into the program.
    explicit LicenseListModel(QObject *parent = nullptr);
    // The list in a JSON file of the generated form; a file that cannot be read or parsed gives
    // an empty list and a warning. The file is read when the list is first asked for: the
    // window is made at every start, the licence page seldom opened.
    LicenseListModel(const QString &path, QObject *parent);

    int count() const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    const std::vector<Entry> &entries() const;

    QString m_path;
    mutable std::optional<std::vector<Entry>> m_entries;
};

} // namespace tessary::ui
