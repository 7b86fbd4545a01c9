/*
 * Presents a JSON array of libraries and their licence texts as a flat, read-only list model.
 * Every access to rows goes through entries(), which reads and parses the file on the first call
 * and keeps the result for the model's lifetime. No change signals are sent, since the list stays
 * the same once loaded.
 */
#include "ui/settings/licenselistmodel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcAssets)

namespace tessary::ui {

LicenseListModel::LicenseListModel(QObject *parent)
    : LicenseListModel(QStringLiteral(":/tessary/licenses.json"), parent)
{
}

LicenseListModel::LicenseListModel(const QString &path, QObject *parent)
    : QAbstractListModel(parent)
    , m_path(path)
{
}

const std::vector<LicenseListModel::Entry> &LicenseListModel::entries() const
{
    if (m_entries)
        return *m_entries;
    // Filled with an empty list before the file is opened, so a failure is remembered too: later
    // calls return the empty list without another read or warning.
    m_entries.emplace();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcAssets, "the licence list %s cannot be read", qPrintable(m_path));
        return *m_entries;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isArray()) {
        qCWarning(lcAssets, "the licence list %s is not a JSON array: %s", qPrintable(m_path), qPrintable(error.errorString()));
        return *m_entries;
    }
    for (const QJsonValue &value : document.array()) {
        const QJsonObject object = value.toObject();
        Entry entry{object.value(QLatin1String("name")).toString(), object.value(QLatin1String("version")).toString(),
                    object.value(QLatin1String("license")).toString(), object.value(QLatin1String("text")).toString()};
        // A value that is not an object converts to an empty one and is dropped here as well. A
        // missing version or licence is accepted and shows as an empty string.
        if (entry.name.isEmpty() || entry.text.isEmpty()) {
            qCWarning(lcAssets, "the licence list %s has an entry without a name or a text", qPrintable(m_path));
            continue;
        }
        m_entries->push_back(std::move(entry));
    }
    return *m_entries;
}

int LicenseListModel::count() const
{
    return int(entries().size());
}

int LicenseListModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : count();
}

QVariant LicenseListModel::data(const QModelIndex &index, int role) const
{
    // After this check the row lies within the list, so the unchecked indexing below cannot run
    // past its end.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &entry = entries()[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return entry.name;
    case VersionRole:
        return entry.version;
    case LicenseRole:
        return entry.license;
    case TextRole:
        return entry.text;
    default:
        return {};
    }
}

QHash<int, QByteArray> LicenseListModel::roleNames() const
{
    return {{NameRole, "name"}, {VersionRole, "version"}, {LicenseRole, "license"}, {TextRole, "text"}};
}

} // namespace tessary::ui
