#include "mcpsettings.h"

namespace tessary::ui {

McpSettings::McpSettings(mcp::McpController *controller, QObject *parent)
    : QAbstractListModel(parent)
    , m_controller(controller)
{
    connect(controller, &mcp::McpController::stateChanged, this, &McpSettings::onStateChanged);
    onStateChanged();
    // An error already on display before the screen existed is not news to it.
    m_lastError = controller->state().errorMessage;
}

void McpSettings::onStateChanged()
{
    if (!m_controller)
        return;
    const mcp::McpState &state = m_controller->state();
    QList<QPair<QString, int>> rows;
    for (const auto &[name, client] : state.clients) {
        const auto *tools = state.tools.find(name);
        rows.append({name, tools ? int(tools->size()) : 0});
    }
    if (rows != m_rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    if (state.isLoading != m_loading) {
        m_loading = state.isLoading;
        Q_EMIT loadingChanged();
    }
    // The controller publishes an error in passing; one state carrying it is one notice.
    if (state.errorMessage != m_lastError) {
        m_lastError = state.errorMessage;
        if (!m_lastError.isEmpty())
            Q_EMIT errorPublished(m_lastError);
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
    const auto &row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return row.first;
    case ToolCountRole:
        return row.second;
    }
    return {};
}

QHash<int, QByteArray> McpSettings::roleNames() const
{
    return {{NameRole, "serverName"}, {ToolCountRole, "toolCount"}};
}

Json McpSettings::serverEntry(const QString &command, const QString &arguments, const QStringList &envNames,
                              const QStringList &envValues, const QStringList &headerNames,
                              const QStringList &headerValues)
{
    Json args = Json::array();
    for (const QString &argument : arguments.split(QLatin1Char(',')))
        args.push_back(toStd(argument));
    Json env = Json::object();
    for (qsizetype i = 0; i < envNames.size() && i < envValues.size(); ++i)
        env[toStd(envNames[i])] = toStd(envValues[i]);
    Json entry = Json::object();
    entry["command"] = toStd(command);
    entry["args"] = std::move(args);
    entry["env"] = std::move(env);
    Json headers = Json::object();
    for (qsizetype i = 0; i < headerNames.size() && i < headerValues.size(); ++i)
        headers[toStd(headerNames[i])] = toStd(headerValues[i]);
    if (isHttpUrl(command) && !headers.empty())
        entry["headers"] = std::move(headers);
    return entry;
}

bool McpSettings::isHttpUrl(const QString &command)
{
    return mcp::McpServerConfig::isHttpCommand(command);
}

bool McpSettings::isUsableHeader(const QString &name, const QString &value)
{
    return mcp::McpServerConfig::isHeaderName(name) && mcp::McpServerConfig::isHeaderValue(value);
}

void McpSettings::addServer(const QString &name, const QString &command, const QString &arguments,
                            const QStringList &envNames, const QStringList &envValues, const QStringList &headerNames,
                            const QStringList &headerValues)
{
    if (!m_controller)
        return;
    Json servers = m_controller->state().servers;
    if (!servers.is_object())
        servers = Json::object();
    // Assigning to an existing key keeps its place, so a replaced server keeps its order.
    servers[toStd(name)] = serverEntry(command, arguments, envNames, envValues, headerNames, headerValues);
    m_controller->send(mcp::StartMcpServers{std::move(servers)});
}

void McpSettings::clear()
{
    if (m_controller)
        m_controller->send(mcp::ClearMcpServers{});
}

} // namespace tessary::ui
