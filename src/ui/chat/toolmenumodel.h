#pragma once

// ToolMenuModel: the tools menu's entries, in the registry's order: each running MCP server,
// then each of its tools with its name and description. Texts are plain (the menu draws them
// as plain text, and screen readers read them as they are), bounded in length. Each entry
// carries what it takes of each request in tokens (a server: all its tools), and `total` what
// all of them take together; a server whose tools take more than HeavyShare of the selected
// model's context (where its size is known) is `heavy` (ToolTokens::isHeavy).

#include "base/json.h"

#include <QAbstractListModel>
#include <functional>
#include <optional>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tessary::ui {

class ToolMenuModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat session")
    // "≈ 1,234 tokens with each request"; empty while a count is not known yet.
    Q_PROPERTY(QString total READ total NOTIFY totalChanged)
    Q_PROPERTY(QString tokensHint READ tokensHint CONSTANT)

public:
    enum Role {
        NameRole = Qt::UserRole + 1, // the server's name on a server's row, the tool's on a tool's
        DescriptionRole, // a tool's description; empty on a server's row
        IsServerRole,
        TokensRole, // "≈ 1,234 tokens"; empty while not known
        HeavyRole,
        HeavyNoteRole, // says why a heavy server is marked; empty on the others
    };
    Q_ENUM(Role)

    struct Entry
    {
        QString name;
        QString description;
        bool isServer = false;
        std::optional<qsizetype> tokens;
        bool heavy = false;
        bool operator==(const Entry &) const = default;
    };

    // A server's or a tool's text is shown as given, but bounded: a menu is no place for a novel.
    static constexpr qsizetype MaxTextLength = 2000;
    using TokenCount = std::function<std::optional<qsizetype>(const Json &tool)>;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The entries of these servers' tools (server name → tool descriptions), in order.
    // `countOf` gives a tool's tokens when known; `contextWindow` is the selected model's size.
    static std::vector<Entry> entriesOf(const std::vector<std::pair<QString, std::vector<Json>>> &servers,
                                        const TokenCount &countOf = {}, std::optional<qint64> contextWindow = {});
    // Shows `entries`; nothing happens when they are the ones shown. `requestTotal`: what the
    // tools add to a request when it is known as a whole (the tool-use prompt); else the total
    // is the sum of the servers' figures.
    void setEntries(std::vector<Entry> entries, std::optional<qsizetype> requestTotal = {});
    QString total() const;
    QString tokensHint() const;

Q_SIGNALS:
    void totalChanged();

private:
    std::vector<Entry> m_entries;
    std::optional<qsizetype> m_requestTotal;
};

} // namespace tessary::ui
