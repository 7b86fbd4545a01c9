#pragma once

// McpServerDraft: the MCP server being added or edited in the Add MCP sheet. It holds what was
// typed (name, command or HTTP URL, comma-separated arguments, the variable and header being
// typed), the environment variables and headers put in so far, and says whether the server can
// be added and, when not, why. Each opening of the sheet gets a new draft (or one filled from
// the server being edited), so nothing typed for one server reaches another.

#include "namedvaluelist.h"

#include "base/json.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessary::ui {

class McpServerDraft : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by McpSettings")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString command READ command WRITE setCommand NOTIFY changed)
    Q_PROPERTY(QString arguments READ arguments WRITE setArguments NOTIFY changed)
    Q_PROPERTY(QString variableName READ variableName WRITE setVariableName NOTIFY changed)
    Q_PROPERTY(QString variableValue READ variableValue WRITE setVariableValue NOTIFY changed)
    Q_PROPERTY(QString headerName READ headerName WRITE setHeaderName NOTIFY changed)
    Q_PROPERTY(QString headerValue READ headerValue WRITE setHeaderValue NOTIFY changed)
    Q_PROPERTY(QString clientId READ clientId WRITE setClientId NOTIFY changed)
    Q_PROPERTY(QString clientSecret READ clientSecret WRITE setClientSecret NOTIFY changed)
    Q_PROPERTY(bool keepsClientSecret READ keepsClientSecret NOTIFY changed)
    // Whole seconds as typed; empty: the default limit.
    Q_PROPERTY(QString timeoutSeconds READ timeoutSeconds WRITE setTimeoutSeconds NOTIFY changed)
    Q_PROPERTY(QString toolTimeoutSeconds READ toolTimeoutSeconds WRITE setToolTimeoutSeconds NOTIFY changed)
    Q_PROPERTY(tessary::ui::NamedValueList *variables READ variables CONSTANT)
    Q_PROPERTY(tessary::ui::NamedValueList *headers READ headers CONSTANT)
    Q_PROPERTY(bool isHttp READ isHttp NOTIFY changed)
    Q_PROPERTY(bool variableValueSecret READ variableValueSecret NOTIFY changed)
    Q_PROPERTY(bool canPutVariable READ canPutVariable NOTIFY changed)
    Q_PROPERTY(bool canPutHeader READ canPutHeader NOTIFY changed)
    Q_PROPERTY(QString problem READ problem NOTIFY changed)
    Q_PROPERTY(bool editing READ isEditing CONSTANT)
public:
    explicit McpServerDraft(QObject *parent = nullptr);
    // A draft of the configured server `name`, filled from its configuration `entry`; members
    // the sheet does not show (a chosen transport, ids) are kept.
    McpServerDraft(const QString &name, const Json &entry, QObject *parent = nullptr);

    QString name() const { return m_name; }
    QString command() const { return m_command; }
    QString arguments() const { return m_arguments; }
    QString variableName() const { return m_variableName; }
    QString variableValue() const { return m_variableValue; }
    QString headerName() const { return m_headerName; }
    QString headerValue() const { return m_headerValue; }
    // A client registered beforehand for the server's sign-in (HTTP only; both optional). The
    // secret of an edited server is never given back: clientSecret is only what was typed, and
    // keepsClientSecret says that a stored one stays unless something else is typed.
    QString clientId() const { return m_clientId; }
    QString clientSecret() const { return m_clientSecret; }
    QString timeoutSeconds() const { return m_timeoutSeconds; }
    QString toolTimeoutSeconds() const { return m_toolTimeoutSeconds; }
    bool keepsClientSecret() const { return !m_keptClientSecret.isEmpty() && m_clientSecret.isEmpty(); }
    NamedValueList *variables() { return &m_variables; }
    NamedValueList *headers() { return &m_headers; }
    bool isEditing() const { return !m_originalName.isEmpty(); }
    // The name the edited server had; empty for a new server.
    QString originalName() const { return m_originalName; }

    Q_INVOKABLE void setName(const QString &name);
    Q_INVOKABLE void setCommand(const QString &command);
    Q_INVOKABLE void setArguments(const QString &arguments);
    Q_INVOKABLE void setVariableName(const QString &name);
    Q_INVOKABLE void setVariableValue(const QString &value);
    Q_INVOKABLE void setHeaderName(const QString &name);
    Q_INVOKABLE void setHeaderValue(const QString &value);
    Q_INVOKABLE void setClientId(const QString &id);
    Q_INVOKABLE void setClientSecret(const QString &secret);
    Q_INVOKABLE void setTimeoutSeconds(const QString &seconds);
    Q_INVOKABLE void setToolTimeoutSeconds(const QString &seconds);

    // Whether the command is a server's HTTP URL (which takes headers) rather than a command.
    bool isHttp() const;
    bool variableValueSecret() const { return looksSecret(m_variableName); }
    bool canPutVariable() const;
    bool canPutHeader() const;
    // Why the server cannot be added yet; empty when it can.
    QString problem() const;

    // Puts the typed variable (or header) in, replacing one of the same name, and empties both
    // of its fields. Does nothing when it cannot be put.
    Q_INVOKABLE void putVariable();
    Q_INVOKABLE void putHeader();

    // The server's configuration: "command"; "args", the arguments split at every comma,
    // untrimmed (an empty text gives one empty argument); "env" in the order put; for an HTTP
    // URL "headers" when there are any, and "oauth" ({"clientId", "clientSecret"}) when a client
    // id is given. An edited server keeps its other members.
    Json entry() const;

    // A name whose value is likely a credential: its value is not shown in lists.
    Q_INVOKABLE static bool looksSecret(const QString &name);

Q_SIGNALS:
    void changed();

private:
    void set(QString &field, const QString &value);

    QString m_originalName;
    Json m_base = Json::object();
    QString m_name;
    QString m_command;
    QString m_timeoutSeconds;
    QString m_toolTimeoutSeconds;
    QString m_arguments;
    QString m_variableName;
    QString m_variableValue;
    QString m_headerName;
    QString m_headerValue;
    QString m_clientId;
    QString m_clientSecret;
    QString m_keptClientSecret;
    NamedValueList m_variables;
    NamedValueList m_headers;
};

} // namespace tessary::ui
