#include "toolaccesssettings.h"

#include "chat/conversationcontroller.h"
#include "mcp/mcpcontroller.h"

#include <QDateTime>
#include <QLocale>

namespace tessary::ui {

namespace {

// In the form of the user's locale ("18.12.26, 14:05" in German).
QString shownTime(qint64 ms)
{
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(), QLocale::ShortFormat);
}

} // namespace

ToolAccessSettings::ToolAccessSettings(ToolAccessController *access, mcp::McpController *mcp,
                                       ConversationController *conversations, QObject *parent)
    : QAbstractListModel(parent)
    , m_access(access)
    , m_mcp(mcp)
    , m_conversations(conversations)
{
    connect(access, &StateControllerBase::stateChanged, this, &ToolAccessSettings::rebuild);
    // A replaced server turns its rows outdated; a renamed conversation renames its grants.
    if (mcp)
        connect(mcp, &StateControllerBase::stateChanged, this, &ToolAccessSettings::rebuild);
    if (conversations)
        connect(conversations, &ConversationController::conversationInserted, this, &ToolAccessSettings::rebuild);
    rebuild();
}

QString ToolAccessSettings::identityOf(const QString &server) const
{
    if (!m_mcp)
        return {};
    const Json &servers = m_mcp->state().servers;
    const std::string key = toStd(server);
    if (!servers.is_object() || !servers.contains(key))
        return {};
    return serverIdentity(servers[key]);
}

const ServerRule *ToolAccessSettings::currentRule(const QString &server) const
{
    if (!m_access)
        return nullptr;
    const ServerRule *rule = m_access->state().ruleFor(server);
    return rule && rule->serverIdentity == identityOf(server) ? rule : nullptr;
}

void ToolAccessSettings::rebuild()
{
    if (!m_access)
        return;
    const ToolAccessState &state = m_access->state();
    std::vector<Row> rows;
    for (const ServerRule &rule : state.rules) {
        Row row;
        row.title = tr("All tools of %1").arg(rule.server);
        row.scope = ruleText(rule);
        row.granted = tr("Set %1", "a rule, with the time it was set").arg(shownTime(rule.setAtMs));
        row.revokeDescription = tr("Revoke the rule for %1: %2").arg(rule.server, ruleText(rule));
        row.isRule = true;
        row.outdated = rule.serverIdentity != identityOf(rule.server);
        row.server = rule.server;
        rows.push_back(std::move(row));
    }
    for (GrantScope scope : {GrantScope::Always, GrantScope::Conversation}) {
        for (const ToolGrant &grant : state.grants) {
            if (grant.scope != scope)
                continue;
            Row row;
            row.title = tr("%1 on %2", "a tool on its server").arg(grant.tool, grant.server);
            if (scope == GrantScope::Always) {
                row.scope = scopeText(scope);
            } else {
                QString title;
                if (m_conversations)
                    for (const Conversation &conversation : m_conversations->state().conversations)
                        if (conversation.id.value_or(QString()) == grant.conversation)
                            title = conversation.title.value_or(QString());
                row.scope = title.isEmpty() ? scopeText(scope) : tr("in the conversation \u201c%1\u201d").arg(title);
            }
            row.granted = tr("Granted %1").arg(shownTime(grant.grantedAtMs));
            row.revokeDescription = scope == GrantScope::Always
                ? tr("Revoke: always allow %1 on %2").arg(grant.tool, grant.server)
                : tr("Revoke: allow %1 on %2 %3").arg(grant.tool, grant.server, row.scope);
            row.outdated = grant.serverIdentity != identityOf(grant.server);
            row.grant = grant;
            row.server = grant.server;
            rows.push_back(std::move(row));
        }
    }
    if (rows != m_rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    for (auto it = m_rules.cbegin(); it != m_rules.cend(); ++it)
        it.value()->update(ruleMode(it.key()), readOnlyAllowed(it.key()));
    Q_EMIT changed();
}

int ToolAccessSettings::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ToolAccessSettings::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case ScopeRole:
        return row.scope;
    case GrantedRole:
        return row.granted;
    case RevokeDescriptionRole:
        return row.revokeDescription;
    case IsRuleRole:
        return row.isRule;
    case OutdatedRole:
        return row.outdated;
    }
    return {};
}

QHash<int, QByteArray> ToolAccessSettings::roleNames() const
{
    return {{TitleRole, "entryTitle"},     {ScopeRole, "entryScope"}, {GrantedRole, "entryGranted"},
            {RevokeDescriptionRole, "revokeDescription"}, {IsRuleRole, "isRule"}, {OutdatedRole, "outdated"}};
}

void ToolAccessSettings::revoke(int row)
{
    if (!m_access || row < 0 || row >= count())
        return;
    const Row &entry = m_rows[size_t(row)];
    if (entry.grant)
        m_access->send(RevokeGrant{*entry.grant});
    else
        m_access->send(RevokeServerRule{entry.server});
}

void ToolAccessSettings::revokeAll()
{
    if (m_access)
        m_access->send(RevokeAllToolAccess{});
}

ServerRuleMode ToolAccessSettings::ruleMode(const QString &server) const
{
    const ServerRule *rule = currentRule(server);
    return rule ? rule->mode : ServerRuleMode::Ask;
}

bool ToolAccessSettings::readOnlyAllowed(const QString &server) const
{
    const ServerRule *rule = currentRule(server);
    return rule && rule->allowReadOnly;
}

ServerAccessRule *ToolAccessSettings::ruleOf(const QString &server)
{
    ServerAccessRule *&rule = m_rules[server];
    if (!rule) {
        rule = new ServerAccessRule(
            server, [this](const QString &name, ServerRuleMode mode, bool allowReadOnly) { setRule(name, mode, allowReadOnly); },
            this);
        rule->update(ruleMode(server), readOnlyAllowed(server));
    }
    return rule;
}

void ToolAccessSettings::setRule(const QString &server, ServerRuleMode mode, bool allowReadOnly)
{
    const QString identity = identityOf(server);
    if (!m_access || identity.isEmpty())
        return;
    ServerRule rule;
    rule.server = server;
    rule.serverIdentity = identity;
    rule.mode = mode;
    rule.allowReadOnly = allowReadOnly;
    m_access->send(SetServerRule{std::move(rule)});
}

} // namespace tessary::ui
