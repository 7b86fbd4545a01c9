/*
 * Converts between the text fields of the sheet and a server's JSON entry. The second constructor
 * spreads an existing entry over the fields and both lists and keeps it whole in m_base; entry()
 * later writes the fields over a copy of that base. Edits to the fields pass through set() or a
 * put method and end in the one changed signal, on which QML reads the derived answers again.
 * entry() does not validate, so callers ask problem() first.
 */
#include "mcpserverdraft.h"

#include "mcp/mcpserverconfig.h"
#include "mcp/secretnames.h"

#include <QUrl>

namespace tessary::ui {

namespace {

bool alwaysSecret(const QString &)
{
    return true; // a header is most often a token: hidden unless asked
}

// A value that is missing or no string reads as empty text, where get<std::string>() alone would
// throw.
QString text(const Json &value)
{
    return value.is_string() ? toQString(value.get<std::string>()) : QString();
}

} // namespace

McpServerDraft::McpServerDraft(QObject *parent)
    : QObject(parent)
    , m_variables(false, &McpServerDraft::looksSecret)
    , m_headers(true, &alwaysSecret)
{
    // A row removed from a list alters entry() without passing through set(), so the lists' own
    // signal is forwarded.
    for (NamedValueList *list : {&m_variables, &m_headers})
        connect(list, &NamedValueList::countChanged, this, &McpServerDraft::changed);
}

McpServerDraft::McpServerDraft(const QString &name, const Json &entry, QObject *parent)
    : McpServerDraft(parent)
{
    m_originalName = name;
    m_name = name;
    // The names are already set at this point, so a malformed entry still opens as an edit with
    // empty fields, and adding the draft replaces that server.
    if (!entry.is_object())
        return;
    m_base = entry;
    m_command = text(entry.value("command", Json()));
    QStringList args;
    if (const auto found = entry.find("args"); found != entry.end() && found->is_array())
        for (const Json &arg : *found)
            args.append(text(arg));
    // Bare commas are what entry() splits at again: the array "-y", "pkg" is shown as -y,pkg.
    m_arguments = args.join(QLatin1Char(','));
    if (const auto env = entry.find("env"); env != entry.end() && env->is_object())
        for (const auto &[key, value] : env->items())
            m_variables.put(toQString(key), text(value));
    if (const auto headers = entry.find("headers"); headers != entry.end() && headers->is_object())
        for (const auto &[key, value] : headers->items())
            m_headers.put(toQString(key), text(value));
    // Read as 64 bits so that a number too large for an int appears as it stands and problem() can
    // report it, instead of being cut to another value.
    for (const auto &[key, field] : {std::pair{"timeoutSeconds", &m_timeoutSeconds}, std::pair{"toolTimeoutSeconds", &m_toolTimeoutSeconds}})
        if (const auto limit = entry.find(key); limit != entry.end() && limit->is_number_integer())
            *field = QString::number(limit->get<qint64>());
    if (const auto oauth = entry.find("oauth"); oauth != entry.end() && oauth->is_object()) {
        m_clientId = text(oauth->value("clientId", Json()));
        // Held apart from m_clientSecret, so the QML property stays empty and entry() can tell a
        // newly typed secret from the stored one.
        m_keptClientSecret = text(oauth->value("clientSecret", Json()));
    }
}

// Equal values return early: all the fields share one signal, and an idle write from a text field
// would otherwise make every property bound to it evaluate again.
void McpServerDraft::set(QString &field, const QString &value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

void McpServerDraft::setName(const QString &name) { set(m_name, name); }
void McpServerDraft::setCommand(const QString &command) { set(m_command, command); }
void McpServerDraft::setArguments(const QString &arguments) { set(m_arguments, arguments); }
void McpServerDraft::setVariableName(const QString &name) { set(m_variableName, name); }
void McpServerDraft::setVariableValue(const QString &value) { set(m_variableValue, value); }
void McpServerDraft::setHeaderName(const QString &name) { set(m_headerName, name); }
void McpServerDraft::setHeaderValue(const QString &value) { set(m_headerValue, value); }
void McpServerDraft::setClientId(const QString &id) { set(m_clientId, id); }
void McpServerDraft::setClientSecret(const QString &secret) { set(m_clientSecret, secret); }
void McpServerDraft::setTimeoutSeconds(const QString &seconds) { set(m_timeoutSeconds, seconds); }
void McpServerDraft::setToolTimeoutSeconds(const QString &seconds) { set(m_toolTimeoutSeconds, seconds); }

namespace {
// A limit typed in seconds; none when the field is empty or holds no usable number.
std::optional<int> seconds(const QString &typed)
{
    bool ok = false;
    const int value = typed.trimmed().toInt(&ok);
    // Both bounds are inclusive. "0" converts but falls below the range, while "1.5" and empty
    // text already fail in toInt.
    return ok && value >= 1 && value <= mcp::McpServerConfig::maxTimeoutSeconds ? std::optional(value) : std::nullopt;
}
} // namespace

bool McpServerDraft::isHttp() const
{
    return mcp::McpServerConfig::isHttpCommand(m_command); // as the registry tells them apart
}

// Null characters are refused in name and value because an environment string ends at the first
// one. An empty value is allowed.
bool McpServerDraft::canPutVariable() const
{
    // A process environment has no place for a nameless variable or one with "=".
    return !m_variableName.isEmpty() && !m_variableName.contains(QLatin1Char('='))
        && !m_variableName.contains(QChar(u'\0')) && !m_variableValue.contains(QChar(u'\0'));
}

bool McpServerDraft::canPutHeader() const
{
    return mcp::McpServerConfig::isHeaderName(m_headerName) && mcp::McpServerConfig::isHeaderValue(m_headerValue);
}

// The first check that fails gives the message, so one problem is shown at a time. A variable or
// header typed but not yet put in is looked at neither here nor in entry().
QString McpServerDraft::problem() const
{
    if (m_name.trimmed().isEmpty())
        return tr("Give the server a name.");
    if (m_command.trimmed().isEmpty())
        return tr("Enter the command that starts the server, or its http(s) URL.");
    if (isHttp()) {
        const QUrl url(m_command, QUrl::StrictMode);
        const QString scheme = url.scheme();
        // A URL can be valid without a host, so the host is tested separately. QUrl returns the
        // scheme in lower case, which lets the comparison match HTTPS as well.
        if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return tr("The URL is not a valid http or https address.");
    }
    // seconds() gives none for empty and for unusable text alike; only the second is a problem, as
    // empty means the default limit.
    for (const QString &typed : {m_timeoutSeconds, m_toolTimeoutSeconds})
        if (!typed.trimmed().isEmpty() && !seconds(typed))
            return tr("A time limit is a whole number of seconds from 1 to %1.").arg(mcp::McpServerConfig::maxTimeoutSeconds);
    return {};
}

void McpServerDraft::putVariable()
{
    // Asked again here because QML can invoke this without looking at canPutVariable.
    if (!canPutVariable())
        return;
    m_variables.put(m_variableName, m_variableValue);
    m_variableName.clear();
    m_variableValue.clear();
    // Replacing a value need not change the list's count, and the two fields were emptied without
    // set(), so the signal has to be sent here.
    Q_EMIT changed();
}

void McpServerDraft::putHeader()
{
    if (!canPutHeader())
        return;
    m_headers.put(m_headerName, m_headerValue);
    m_headerName.clear();
    m_headerValue.clear();
    Q_EMIT changed();
}

Json McpServerDraft::entry() const
{
    Json args = Json::array();
    for (const QString &argument : m_arguments.split(QLatin1Char(',')))
        args.push_back(toStd(argument));
    // Built from the rows alone, not merged into the old object, so that a variable removed in the
    // sheet is gone from the result.
    Json env = Json::object();
    for (const auto &[name, value] : m_variables.rows())
        env[toStd(name)] = toStd(value);
    Json headers = Json::object();
    for (const auto &[name, value] : m_headers.rows())
        headers[toStd(name)] = toStd(value);
    // A new server's members in their usual order; an edited one keeps the place of each.
    Json entry = m_base;
    entry["command"] = toStd(m_command);
    entry["args"] = std::move(args);
    entry["env"] = std::move(env);
    // Erased first and added back only if still wanted; otherwise headers from m_base would
    // survive their removal or a change from a URL to a command.
    entry.erase("headers");
    if (isHttp() && !headers.empty())
        entry["headers"] = std::move(headers);
    if (!isHttp())
        entry.erase("transport"); // a command line speaks stdio whatever the old URL spoke
    // The same holds for these three members: a field emptied in the sheet must not leave its old
    // value behind from m_base.
    entry.erase("oauth");
    entry.erase("timeoutSeconds");
    entry.erase("toolTimeoutSeconds");
    if (const auto limit = seconds(m_timeoutSeconds))
        entry["timeoutSeconds"] = *limit;
    if (const auto limit = seconds(m_toolTimeoutSeconds))
        entry["toolTimeoutSeconds"] = *limit;
    const QString clientId = m_clientId.trimmed();
    if (isHttp() && !clientId.isEmpty()) {
        Json oauth{{"clientId", toStd(clientId)}};
        // A typed secret wins over the stored one. Emptying the client id drops the whole oauth
        // object, and the stored secret with it.
        const QString secret = m_clientSecret.isEmpty() ? m_keptClientSecret : m_clientSecret;
        if (!secret.isEmpty())
            oauth["clientSecret"] = toStd(secret);
        entry["oauth"] = std::move(oauth);
    }
    return entry;
}

bool McpServerDraft::looksSecret(const QString &name)
{
    return mcp::looksSecret(name);
}

} // namespace tessary::ui
