#include "toolmenumodel.h"

namespace tessary::ui {

namespace {

QString shownText(const Json &tool, const char *key)
{
    const auto value = tool.find(key);
    if (value == tool.end() || value->is_null())
        return {};
    QString text = value->is_string() ? toQString(value->get<std::string>()) : toQString(value->dump());
    if (text.size() > ToolMenuModel::MaxTextLength)
        text = text.left(ToolMenuModel::MaxTextLength) + QStringLiteral("…");
    return text;
}

} // namespace

int ToolMenuModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ToolMenuModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &entry = m_entries[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return entry.name;
    case DescriptionRole:
        return entry.description;
    case IsServerRole:
        return entry.isServer;
    default:
        return {};
    }
}

QHash<int, QByteArray> ToolMenuModel::roleNames() const
{
    return {{NameRole, "name"}, {DescriptionRole, "description"}, {IsServerRole, "isServer"}};
}

std::vector<ToolMenuModel::Entry> ToolMenuModel::entriesOf(
    const std::vector<std::pair<QString, std::vector<Json>>> &servers)
{
    std::vector<Entry> entries;
    for (const auto &[server, tools] : servers) {
        entries.push_back({server.left(MaxTextLength), {}, true});
        for (const Json &tool : tools)
            if (tool.is_object())
                entries.push_back({shownText(tool, "name"), shownText(tool, "description"), false});
    }
    return entries;
}

void ToolMenuModel::setEntries(std::vector<Entry> entries)
{
    if (entries == m_entries)
        return;
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

} // namespace tessary::ui
