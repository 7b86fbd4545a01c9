#pragma once

// ServerAccessRule: the tool access rule of one configured MCP server, as the rule sheet shows
// and changes it: ask (the default), allow all tools or block all tools, and whether read-only
// tools run without asking. Its properties follow the rule as it applies to the server's
// configuration now (one set for an earlier configuration counts as none); every change applies
// at once.

#include "chat/toolaccess.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tessary::ui {

class ServerAccessRule : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ToolAccessSettings")
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(tessary::toolrules::ServerRuleMode mode READ mode NOTIFY changed)
    Q_PROPERTY(bool readOnlyAllowed READ readOnlyAllowed NOTIFY changed)
public:
    using Mode = ServerRuleMode;
    using Apply = std::function<void(const QString &server, Mode mode, bool allowReadOnly)>;

    ServerAccessRule(QString server, Apply apply, QObject *parent = nullptr);

    QString server() const { return m_server; }
    Mode mode() const { return m_mode; }
    bool readOnlyAllowed() const { return m_readOnlyAllowed; }

    // The rule as it applies now (from the tool access state).
    void update(Mode mode, bool readOnlyAllowed);

    Q_INVOKABLE void setMode(tessary::toolrules::ServerRuleMode mode);
    Q_INVOKABLE void setReadOnlyAllowed(bool allowed);

Q_SIGNALS:
    void changed();

private:
    QString m_server;
    Apply m_apply;
    Mode m_mode = ServerRuleMode::Ask;
    bool m_readOnlyAllowed = false;
};

// The core's rule modes in QML: ServerRuleMode.Ask, ServerRuleMode.AllowAll,
// ServerRuleMode.BlockAll (a type of our own extended by the core's namespace, as Qt 6.4's type
// registrar cannot take QML_FOREIGN_NAMESPACE).
class ServerRuleModeForeign : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ServerRuleMode)
    QML_UNCREATABLE("holds the server rule modes")
    QML_EXTENDED_NAMESPACE(tessary::toolrules)
};

} // namespace tessary::ui
