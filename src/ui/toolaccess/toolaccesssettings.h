#pragma once

// ToolAccessSettings: the user's tool access grants and server rules as the settings screen sees
// them. As a list model it holds one row per server rule, then per "always" grant, then per
// conversation grant, each with what it allows, since when, and a description for its Revoke
// button; rows made for a server that has since been replaced or removed say so. Its methods
// revoke one row or everything, and give a configured server's rule as an object that follows
// it (bound to that server's configuration as it is now).

#include "serveraccessrule.h"

#include "chat/toolaccess.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tessary {
class ConversationController;
namespace mcp {
class McpController;
}
} // namespace tessary

namespace tessary::ui {

class ToolAccessSettings : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(int count READ count NOTIFY changed)
public:
    enum Role { TitleRole = Qt::UserRole + 1, ScopeRole, GrantedRole, RevokeDescriptionRole, IsRuleRole, OutdatedRole };

    // `mcp` gives the servers' identities now; `conversations` names the conversations of
    // conversation grants. Both may be null; all must outlive this object.
    ToolAccessSettings(ToolAccessController *access, mcp::McpController *mcp, ConversationController *conversations,
                       QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }

    Q_INVOKABLE void revoke(int row);
    Q_INVOKABLE void revokeAll();

    // The rule of a server as it applies now, kept up to date while this object lives: one
    // recorded for another configuration of the server counts as none (Ask, read-only tools
    // asked). Owned by this object.
    Q_INVOKABLE tessary::ui::ServerAccessRule *ruleOf(const QString &server);

    ServerRuleMode ruleMode(const QString &server) const;
    bool readOnlyAllowed(const QString &server) const;
    // Sets the rule of a configured server; an unknown server is ignored.
    void setRule(const QString &server, ServerRuleMode mode, bool allowReadOnly);

Q_SIGNALS:
    void changed();

private:
    struct Row
    {
        QString title;
        QString scope;
        QString granted;
        QString revokeDescription;
        bool isRule = false;
        bool outdated = false;
        std::optional<ToolGrant> grant;
        QString server;
        bool operator==(const Row &) const = default;
    };

    void rebuild();
    QString identityOf(const QString &server) const; // empty when the server is not configured
    const ServerRule *currentRule(const QString &server) const;

    QPointer<ToolAccessController> m_access;
    QPointer<mcp::McpController> m_mcp;
    QPointer<ConversationController> m_conversations;
    std::vector<Row> m_rows;
    QHash<QString, ServerAccessRule *> m_rules; // those handed out, by server
};

} // namespace tessary::ui
