#pragma once

// ToolMenuModel: the tools menu's entries, in the registry's order: each running MCP server,
// then each of its tools with its name and description. Texts are plain (the menu draws them
// as plain text, and screen readers read them as they are), bounded in length.

#include "base/json.h"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tessary::ui {

class ToolMenuModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat session")

public:
    enum Role {
        NameRole = Qt::UserRole + 1, // the server's name on a server's row, the tool's on a tool's
        DescriptionRole, // a tool's description; empty on a server's row
        IsServerRole,
    };
    Q_ENUM(Role)

    struct Entry
    {
        QString name;
        QString description;
        bool isServer = false;
        bool operator==(const Entry &) const = default;
    };

    // A server's or a tool's text is shown as given, but bounded: a menu is no place for a novel.
    static constexpr qsizetype MaxTextLength = 2000;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The entries of these servers' tools (server name → tool descriptions), in order.
    static std::vector<Entry> entriesOf(const std::vector<std::pair<QString, std::vector<Json>>> &servers);
    // Shows `entries`; nothing happens when they are the ones shown.
    void setEntries(std::vector<Entry> entries);

private:
    std::vector<Entry> m_entries;
};

} // namespace tessary::ui
