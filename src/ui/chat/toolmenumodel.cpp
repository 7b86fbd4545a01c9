/*
 * Shows tool servers and their tools as one flat list, each server's row directly followed by
 * those of its tools. entriesOf builds that list with token counts, setEntries puts it in the
 * model, and total sums it up as text. A count that is not known stays an empty optional
 * throughout and is shown as empty text, so it cannot be mistaken for zero.
 */
#include "toolmenumodel.h"

#include "llm/tooltokens.h"

#include <QCoreApplication>

namespace tessary::ui {

namespace {

// A missing or null value gives empty text, and one that is not a string is shown as its JSON, so
// the number 42 reads "42". The ellipsis comes on top of MaxTextLength, so a cut text is one
// character longer than the limit.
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
    case TokensRole:
        return entry.tokens ? ToolTokens::figure(*entry.tokens) : QString();
    case HeavyRole:
        return entry.heavy;
    case HeavyNoteRole:
        return entry.heavy ? ToolTokens::heavyNote() : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> ToolMenuModel::roleNames() const
{
    return {{NameRole, "name"}, {DescriptionRole, "description"}, {IsServerRole, "isServer"}, {TokensRole, "tokens"}, {HeavyRole, "heavy"}, {HeavyNoteRole, "heavyNote"}};
}

std::vector<ToolMenuModel::Entry> ToolMenuModel::entriesOf(
    const std::vector<std::pair<QString, std::vector<Json>>> &servers, const TokenCount &countOf,
    std::optional<qint64> contextWindow)
{
    std::vector<Entry> entries;
    for (const auto &[server, tools] : servers) {
        // An index and not a reference, because adding the tools' entries can reallocate the
        // vector.
        const size_t serverAt = entries.size();
        entries.push_back({server.left(MaxTextLength), {}, true});
        std::optional<qsizetype> sum = countOf ? std::optional<qsizetype>(0) : std::nullopt;
        for (const Json &tool : tools) {
            // A tool that is not an object gets no row and leaves the sum as it is.
            if (!tool.is_object())
                continue;
            const std::optional<qsizetype> tokens = countOf ? countOf(tool) : std::nullopt;
            // One unknown count makes the server's sum unknown for good: 120 and 80 give 200, but
            // 120, unknown, 80 gives none.
            sum = sum && tokens ? std::optional<qsizetype>(*sum + *tokens) : std::nullopt;
            entries.push_back({shownText(tool, "name"), shownText(tool, "description"), false, tokens});
        }
        // Filled in once all tools are counted. A server without tools has a sum of 0 if there is
        // a counter, and none otherwise.
        Entry &entry = entries[serverAt];
        entry.tokens = sum;
        entry.heavy = ToolTokens::isHeavy(sum, contextWindow);
    }
    return entries;
}

QString ToolMenuModel::total() const
{
    if (m_entries.empty())
        return {};
    // A total given for the whole request takes precedence over adding up the servers.
    if (m_requestTotal)
        return QCoreApplication::translate("ToolMenuModel", "%1 with each request").arg(ToolTokens::figure(*m_requestTotal));
    qsizetype sum = 0;
    for (const Entry &entry : m_entries) {
        // Server rows already include their tools: a server of 200 with tools of 120 and 80 counts
        // as 200, not 400.
        if (!entry.isServer)
            continue;
        // A single server without a count leaves the whole total empty rather than too low.
        if (!entry.tokens)
            return {};
        sum += *entry.tokens;
    }
    return QCoreApplication::translate("ToolMenuModel", "%1 with each request").arg(ToolTokens::figure(sum));
}

QString ToolMenuModel::tokensHint() const
{
    return ToolTokens::figureHint();
}

void ToolMenuModel::setEntries(std::vector<Entry> entries, std::optional<qsizetype> requestTotal)
{
    // The text depends on both the entries and the request total, so it is taken before either
    // changes and compared at the end.
    const QString before = total();
    m_requestTotal = requestTotal;
    // Equal entries cause no reset, which would make views rebuild their rows; the request total
    // is still updated.
    if (entries != m_entries) {
        beginResetModel();
        m_entries = std::move(entries);
        endResetModel();
    }
    if (total() != before)
        Q_EMIT totalChanged();
}

} // namespace tessary::ui
