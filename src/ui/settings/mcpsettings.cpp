/*
 * Shows the MCP controller's state as one row per configured server, with its status, tools and
 * token figures. onStateChanged() is the centre: MCP states, LLM states and finished token counts
 * all lead to it, and it rebuilds the rows and signals only what differs from the last run. In the
 * other direction the invokable methods send messages and leave the rows to the next state.
 * Adding, importing and undoing a clear each send a complete server list with StartMcpServers; the
 * first two also drop the list kept for undo.
 */
#include "mcpsettings.h"

#include "llm/modelcontext.h"
#include "mcp/mcpimport.h"

#include "base/errors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

namespace tessary::ui {

McpSettings::McpSettings(mcp::McpController *controller, LlmController *llms, QObject *parent)
    : QAbstractListModel(parent)
    , m_controller(controller)
    , m_llms(llms)
{
    if (llms)
        connect(llms, &StateControllerBase::stateChanged, this, &McpSettings::onStateChanged);
    connect(controller, &mcp::McpController::stateChanged, this, &McpSettings::onStateChanged);
    // A tool's tokens may not be known when its row is built; the rows are built again as counts
    // come in.
    connect(&m_tokens, &ToolTokens::counted, this, &McpSettings::onStateChanged);
    // Fills the rows for the first time. Signals emitted during this call reach nobody, as no one
    // outside can have connected yet.
    onStateChanged();
    // An error already on display before the screen existed is not news to it.
    m_lastError = controller->state().errorMessage;
    newDraft();
}

void McpSettings::onStateChanged()
{
    if (!m_controller)
        return;
    const mcp::McpState &state = m_controller->state();
    std::optional<qint64> contextWindow;
    // A missing provider or model is passed as empty text. Without an LlmController the window
    // stays unset, and isHeavy() below is asked without one.
    if (m_llms)
        contextWindow = contextWindowOf(m_llms->state().selected.provider.value_or(QString()),
                                        m_llms->state().selected.model.value_or(QString()));
    QList<Row> rows;
    for (const auto &[key, entry] : state.servers.items()) {
        Row row;
        row.name = toQString(key);
        // Two maps of tools are read: state.tools gives the count and the token sum,
        // state.listedTools the single entries with their switches.
        if (const auto *tools = state.tools.find(row.name))
            row.toolCount = int(tools->size());
        row.on = state.switches.isServerOn(row.name);
        if (const auto *listed = state.listedTools.find(row.name)) {
            for (const Json &tool : *listed) {
                const QString toolName = readTextField(tool, "name").value_or(QString());
                const auto tokens = m_tokens.count(tool);
                // Only the first line of a description is kept, so "Reads a file.\nTakes a path."
                // shows as "Reads a file.". The token figure stays empty while the count is
                // unknown.
                row.tools.append(QVariantMap{{QStringLiteral("name"), toolName},
                    {QStringLiteral("description"), readTextField(tool, "description").value_or(QString()).section(QLatin1Char('\n'), 0, 0)},
                    {QStringLiteral("on"), state.switches.isToolOn(row.name, toolName)},
                    {QStringLiteral("tokens"), tokens ? ToolTokens::figure(*tokens) : QString()}});
            }
        }
        if (const auto *offered = state.tools.find(row.name); offered && !offered->empty()) {
            // One uncounted tool makes the whole sum unknown, and it stays so: counts of 120, none
            // and 80 run through 120, none, none. The row then shows no figure instead of a
            // misleading 200. The loop still goes on to the end, so that m_tokens is asked about
            // every tool.
            std::optional<qsizetype> sum = 0;
            for (const Json &tool : *offered) {
                const auto tokens = m_tokens.count(tool);
                sum = sum && tokens ? std::optional<qsizetype>(*sum + *tokens) : std::nullopt;
            }
            if (sum)
                row.tokens = ToolTokens::figure(*sum);
            row.heavy = ToolTokens::isHeavy(sum, contextWindow);
        }
        // A recorded status takes precedence. A server with a client but no status counts as
        // running; with neither, the row keeps its default status.
        if (const auto *status = state.statuses.find(row.name)) {
            row.status = status->phase;
            row.error = status->error;
            row.signedIn = status->signedIn;
        } else if (state.clients.contains(row.name)) {
            row.status = mcp::ServerPhase::Running;
        }
        rows.append(std::move(row));
    }
    // A changed number of rows resets the model. With the same number, rows are compared by
    // position and only differing ones are signalled, so a token count arriving for one server
    // does not make the view build all its delegates again.
    if (rows.size() != m_rows.size()) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    } else {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i] == m_rows[i])
                continue;
            m_rows[i] = rows[i];
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
    }
    if (state.isLoading != m_loading) {
        // Stored before the signal, so that whoever reads the property in response gets the new
        // value.
        m_loading = state.isLoading;
        Q_EMIT loadingChanged();
    }
    // The controller publishes an error in passing; one state carrying it is one notice, each of
    // its lines ("server: failure") made readable.
    if (state.errorMessage != m_lastError) {
        // An empty message is remembered too. That is what makes the same error count as new when
        // it is published, cleared and published again.
        m_lastError = state.errorMessage;
        if (!m_lastError.isEmpty()) {
            QStringList lines;
            QString signInServer;
            // The name runs up to the first colon and must not begin with a space: "files:
            // Exception: timed out" gives "files" and "Exception: timed out", which readable()
            // turns into "timed out".
            static const QRegularExpression serverLine(QStringLiteral("^([^\\s:][^:]*): (.*)$"));
            for (const QString &line : m_lastError.split(QLatin1Char('\n'))) {
                const auto match = serverLine.match(line);
                // The name must also be a configured server; a line such as "TypeError: x is
                // undefined" has the same form but belongs to the failure above it.
                if (match.hasMatch() && state.servers.contains(toStd(match.captured(1)))) {
                    lines.append(match.captured(1) + QStringLiteral(": ") + readable(match.captured(2)).summary);
                    const auto *status = state.statuses.find(match.captured(1));
                    // The notice carries one server to sign in to, the first in the message whose
                    // status asks for it.
                    if (signInServer.isEmpty() && status && status->phase == mcp::ServerPhase::SignInRequired)
                        signInServer = match.captured(1);
                } else if (!line.trimmed().isEmpty() && lines.isEmpty()) {
                    // A line naming no server counts only while nothing has been collected. A
                    // general error thus gives its first line, and the output following a server's
                    // failure is left out.
                    lines.append(readable(line).summary);
                }
            }
            Q_EMIT errorPublished(lines.join(QLatin1Char('\n')), signInServer);
        }
    }
}

int McpSettings::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant McpSettings::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // checkIndex() has refused invalid and out-of-range indexes, so the row can be read directly.
    const Row &row = m_rows[index.row()];
    // A sign-in that failed says why beside its "Sign in"; one not yet tried has nothing to say.
    const bool hasReason = row.status == mcp::ServerPhase::Failed || (row.status == mcp::ServerPhase::SignInRequired && !row.error.isEmpty());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return row.name;
    case ToolCountRole:
        return row.toolCount;
    case StatusRole:
        return int(row.status);
    case ReasonRole:
        return hasReason ? readable(row.error).summary : QString();
    case DetailsRole:
        return hasReason ? readable(row.error).details : QString();
    case SignedInRole:
        return row.signedIn;
    case OnRole:
        return row.on;
    case ToolsRole:
        return row.tools;
    case TokensRole:
        return row.tokens;
    case HeavyNoteRole:
        return row.heavy ? ToolTokens::heavyNote() : QString();
    }
    return {};
}

QHash<int, QByteArray> McpSettings::roleNames() const
{
    return {{NameRole, "serverName"},
            {ToolCountRole, "toolCount"},
            {StatusRole, "serverStatus"},
            {ReasonRole, "failureReason"},
            {DetailsRole, "failureDetails"},
            {SignedInRole, "signedIn"},
            {OnRole, "serverOn"},
            {ToolsRole, "serverTools"},
            {TokensRole, "serverTokens"},
            {HeavyNoteRole, "heavyNote"}};
}

// Splits an error into a one-line summary and the remaining details. The first line is the
// summary, but when a later line names a crash, only the part before its first ": " is kept and
// the crash follows. "Exception: exited with code 1: /srv/a.js:12" with a later "Error: Cannot
// find module x" becomes "exited with code 1: Cannot find module x".
McpSettings::Reason McpSettings::readable(const QString &errorText)
{
    // The kinds' prefixes say what raised the error, which tells the user nothing.
    static const QRegularExpression prefix(
        QStringLiteral("^(?:(?:Exception|TimeoutException|Bad state|Invalid argument\\(s\\)|Error): )+"));
    // Stack frames of a crashed server ("    at f (file.js:1:2)") and the caret under a source line.
    static const QRegularExpression frame(QStringLiteral("^\\s+at\\s|^\\s*\\^+\\s*$"));
    // The line in which Node names a crash: "Error: Cannot find module ...", "TypeError: ...".
    static const QRegularExpression crashLine(QStringLiteral("^[A-Za-z]*Error(?: \\[[A-Z_]+\\])?: \\S"));

    QStringList lines = errorText.split(QLatin1Char('\n'));
    QStringList details;
    QString crash;
    // Starts at the second line, the first being the summary's.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (frame.match(line).hasMatch())
            continue;
        // The first crash line wins, and it stays in the details as well.
        if (crash.isEmpty() && crashLine.match(line.trimmed()).hasMatch())
            crash = line.trimmed();
        details.append(line);
    }
    // Blank lines go from both ends only; those in between still separate parts of the output, and
    // indentation is kept.
    while (!details.isEmpty() && details.last().trimmed().isEmpty())
        details.removeLast();
    while (!details.isEmpty() && details.first().trimmed().isEmpty())
        details.removeFirst();

    Reason reason;
    reason.summary = lines.value(0).trimmed().remove(prefix);
    if (!crash.isEmpty()) {
        // "exited with code 1: /path/to/server.js:12" says less than the crash's own line.
        const qsizetype colon = reason.summary.indexOf(QStringLiteral(": "));
        // Without a ": " the whole first line is kept before the crash. A "TypeError: " survives
        // the removal, since the prefixes match only as whole words at the start.
        reason.summary = (colon > 0 ? reason.summary.left(colon) : reason.summary) + QStringLiteral(": ")
            + crash.remove(prefix);
    }
    // Reached for empty text, or for a first line that held nothing but prefixes.
    if (reason.summary.isEmpty())
        reason.summary = tr("It could not be started.");
    reason.details = details.join(QLatin1Char('\n'));
    return reason;
}

void McpSettings::setDraft(McpServerDraft *draft)
{
    if (m_draft)
        m_draft->deleteLater();
    m_draft = draft;
    Q_EMIT draftChanged();
}

void McpSettings::newDraft()
{
    setDraft(new McpServerDraft(this));
}

void McpSettings::editDraft(const QString &name)
{
    if (!m_controller)
        return;
    const Json &servers = m_controller->state().servers;
    const auto found = servers.find(toStd(name));
    // A server gone from the state in the meantime opens an empty draft, which then adds a new
    // server instead of replacing one.
    if (found == servers.end())
        return newDraft();
    setDraft(new McpServerDraft(name, *found, this));
}

bool McpSettings::addDraft()
{
    if (!m_controller || !m_draft || !m_draft->problem().isEmpty())
        return false;
    const Json &current = m_controller->state().servers;
    const std::string name = toStd(m_draft->name());
    const std::string original = toStd(m_draft->originalName());
    Json servers = Json::object();
    // Renaming can make two keys match. With servers a, b and c, editing b under the name c writes
    // the entry when b is reached; the old c is then skipped because placed is set, leaving a and
    // c.
    bool placed = false;
    // A server of the same name (or the edited one, under its old name) is replaced in its place.
    if (current.is_object()) {
        for (const auto &[key, entry] : current.items()) {
            if (key == name || (!original.empty() && key == original)) {
                if (!placed)
                    servers[name] = m_draft->entry();
                placed = true;
                continue;
            }
            servers[key] = entry;
        }
    }
    if (!placed)
        servers[name] = m_draft->entry();
    // undoClear() sends the cleared list as the complete one, so keeping it past this point would
    // let an undo discard the server being added.
    forgetCleared();
    m_controller->send(mcp::StartMcpServers{std::move(servers)});
    // Comes last, because the entry and both names are read from the draft that this replaces.
    newDraft();
    return true;
}

void McpSettings::retry(const QString &name)
{
    if (m_controller)
        m_controller->send(mcp::RetryMcpServer{name});
}

void McpSettings::remove(const QString &name)
{
    if (m_controller)
        m_controller->send(mcp::RemoveMcpServer{name});
}

void McpSettings::signIn(const QString &name)
{
    if (m_controller)
        m_controller->send(mcp::SignInMcpServer{name});
}

void McpSettings::cancelSignIn(const QString &name)
{
    if (m_controller)
        m_controller->send(mcp::CancelMcpSignIn{name});
}

void McpSettings::signOut(const QString &name)
{
    if (m_controller)
        m_controller->send(mcp::SignOutMcpServer{name});
}

void McpSettings::clear()
{
    if (!m_controller)
        return;
    // A copy, not a reference, because the send below empties the state it comes from.
    const Json servers = m_controller->state().servers;
    m_controller->send(mcp::ClearMcpServers{});
    // Clearing an empty list keeps what an earlier clear stored, so a second press does not lose
    // the way back.
    if (servers.is_object() && !servers.empty()) {
        m_cleared = servers;
        Q_EMIT canUndoClearChanged();
    }
}

void McpSettings::undoClear()
{
    if (!m_controller || !m_cleared)
        return;
    // Emptied before sending, so a repeated call finds nothing and cannot start the old list again
    // over later changes.
    Json servers = *std::exchange(m_cleared, std::nullopt);
    Q_EMIT canUndoClearChanged();
    m_controller->send(mcp::StartMcpServers{std::move(servers)});
}

void McpSettings::setServerOn(const QString &name, bool on)
{
    if (m_controller)
        m_controller->send(mcp::SwitchMcpServer{name, on});
}

void McpSettings::setToolOn(const QString &server, const QString &tool, bool on)
{
    if (m_controller)
        m_controller->send(mcp::SwitchMcpTool{server, tool, on});
}

void McpSettings::restart(const QString &name)
{
    // The same message as retry() sends; the controller cannot tell the two calls apart.
    if (m_controller)
        m_controller->send(mcp::RetryMcpServer{name});
}

// Changes nothing: the text is judged against the servers configured now, and the result is
// flattened into maps and lists that QML can read.
QVariantMap McpSettings::previewImport(const QString &text) const
{
    const Json existing = m_controller ? m_controller->state().servers : Json::object();
    const mcp::ImportPreview preview = mcp::mcpimport::preview(text.toUtf8(), existing);
    QVariantList servers;
    for (const mcp::ImportedServer &server : preview.servers) {
        using Outcome = mcp::ImportedServer::Outcome;
        // Any outcome other than New and Replaces is reported as "refused".
        const QString outcome = server.outcome == Outcome::New        ? QStringLiteral("new")
                                : server.outcome == Outcome::Replaces ? QStringLiteral("replaces")
                                                                      : QStringLiteral("refused");
        servers.append(QVariantMap{{QStringLiteral("name"), server.name}, {QStringLiteral("outcome"), outcome},
                                   {QStringLiteral("reason"), server.reason}});
    }
    return {{QStringLiteral("error"), preview.error},
            {QStringLiteral("servers"), servers},
            {QStringLiteral("notes"), preview.notes},
            {QStringLiteral("placeholders"), preview.placeholders()},
            {QStringLiteral("canApply"), preview.canApply()}};
}

// Returns an empty string on success and otherwise the message to show. The text is parsed afresh
// instead of reusing an earlier preview, so it is merged with the servers as they are at this
// moment.
QString McpSettings::importServers(const QString &text, const QVariantMap &values)
{
    if (!m_controller)
        return tr("The servers cannot be changed now");
    const Json existing = m_controller->state().servers;
    QMap<QString, QString> filled;
    for (auto it = values.begin(); it != values.end(); ++it)
        filled.insert(it.key(), it.value().toString());
    Json servers;
    try {
        servers = mcp::mcpimport::apply(mcp::mcpimport::preview(text.toUtf8(), existing), filled, existing);
    } catch (const Error &e) {
        // Leaves before anything is sent or forgotten, so after a failed import the servers are
        // unchanged and a cleared list can still be restored.
        return e.message();
    }
    forgetCleared();
    m_controller->send(mcp::StartMcpServers{std::move(servers)});
    return {};
}

// Without a controller this exports an empty set of servers. The text is only returned; copying it
// is a separate call.
QString McpSettings::exportServers(bool includeSecrets) const
{
    const Json servers = m_controller ? m_controller->state().servers : Json::object();
    return indentedJson(mcp::mcpimport::exportServers(servers, includeSecrets));
}

void McpSettings::copyText(const QString &text) const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

void McpSettings::forgetCleared()
{
    // Returning here keeps canUndoClearChanged for real changes.
    if (!m_cleared)
        return;
    m_cleared.reset();
    Q_EMIT canUndoClearChanged();
}

} // namespace tessary::ui
