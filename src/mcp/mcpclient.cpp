#include "mcpclient.h"

#include "mcp/httpreply.h"

#include "base/errors.h"

#include <QLoggingCategory>
#include <QPointer>

namespace tessary::mcp {

Q_LOGGING_CATEGORY(lcMcp, "tessary.mcp")

QString processStateTypeText(ProcessStateType type)
{
    switch (type) {
    case ProcessStateType::starting:
        return QStringLiteral("ProcessStateType.starting");
    case ProcessStateType::running:
        return QStringLiteral("ProcessStateType.running");
    case ProcessStateType::exited:
        return QStringLiteral("ProcessStateType.exited");
    case ProcessStateType::error:
        return QStringLiteral("ProcessStateType.error");
    }
    return {};
}

McpClient::McpClient(McpServerConfig config, McpClientSettings settings, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_settings(settings)
{
    if (m_settings.authorizerFor && m_config.isHttp())
        m_authorizer = m_settings.authorizerFor(m_config);
}

McpClient::~McpClient() = default;

QString McpClient::serverLabel() const
{
    if (m_config.name.is_string())
        return textForm(m_config.name);
    if (m_config.isHttp())
        return urlForMessages(QUrl(*m_config.command));
    return m_config.command.value_or(QString());
}

QCoro::Task<bool> McpClient::renewAuthorization(AuthRefusal refusal)
{
    if (!m_authorizer)
        co_return false;
    // The authorizer outlives this client's destruction while it signs in.
    const std::shared_ptr<McpAuthorizer> authorizer = m_authorizer;
    co_return co_await authorizer->renew(std::move(refusal));
}

QCoro::Task<> McpClient::waitUntilReady()
{
    co_return;
}

void McpClient::publishStatus(ProcessState state)
{
    if (m_statusClosed)
        return;
    m_status = state;
    Q_EMIT statusChanged(m_status);
}

JsonRpcMessage McpClient::initializeRequest(const QString &version) const
{
    Json params = Json::object();
    params["protocolVersion"] = toStd(version);
    Json capabilities = Json::object();
    // Advertising a capability we answer with "Method not found" would keep servers from
    // falling back, so roots (answered with the empty list) is the only one.
    capabilities["roots"] = Json::object({{"listChanged", true}});
    params["capabilities"] = std::move(capabilities);
    Json clientInfo = Json::object();
    clientInfo["name"] = clientName;
    clientInfo["version"] = "1.0.0";
    params["clientInfo"] = std::move(clientInfo);
    return JsonRpcMessage::request(initializeId(), QStringLiteral("initialize"), std::move(params));
}

const QStringList &McpClient::knownProtocolVersions()
{
    static const QStringList versions{QStringLiteral("2025-11-25"), QStringLiteral("2025-06-18"), QStringLiteral("2025-03-26"),
                                      QString::fromLatin1(protocolVersion)};
    return versions;
}

std::optional<QString> McpClient::agreedProtocolVersion(const JsonRpcMessage &response) const
{
    const Json &result = response.result;
    const auto version = result.is_object() ? result.find("protocolVersion") : result.end();
    if (!result.is_object() || version == result.end() || version->is_null())
        return std::nullopt; // an error answer is the caller's to read
    const QString named = textForm(*version);
    if (!version->is_string() || !knownProtocolVersions().contains(named))
        throw GeneralError(QStringLiteral("The MCP server %1 answered with protocol version \"%2\", which this client does not speak")
                               .arg(serverLabel(), named.left(40)));
    return named;
}

QCoro::Task<JsonRpcMessage> McpClient::initialize()
{
    const JsonRpcMessage response = co_await sendRequest(initializeRequest(QString::fromLatin1(protocolVersion)));
    agreedProtocolVersion(response);
    co_await sendMessage(JsonRpcMessage::notification(QStringLiteral("notifications/initialized"), Json::object()));
    co_return response;
}

QCoro::Task<JsonRpcMessage> McpClient::listTools()
{
    JsonRpcMessage response =
        co_await sendRequest(JsonRpcMessage::request(toolListId(), QStringLiteral("tools/list")));
    // Servers page long lists; the caller gets one response holding every page's tools.
    Json tools;
    m_toolListCut = false;
    for (int page = 1;; ++page) {
        const Json &result = response.result;
        if (!result.is_object() || !result.contains("nextCursor") || result["nextCursor"].is_null())
            break;
        const auto pageTools = result.find("tools");
        if (pageTools == result.end() || !pageTools->is_array())
            break;
        if (page >= maxToolPages) {
            m_toolListCut = true;
            qCWarning(lcMcp).noquote() << "the tool list of" << serverLabel() << "was cut after"
                                       << maxToolPages << "pages";
            break;
        }
        if (tools.is_null())
            tools = *pageTools;
        Json params = Json::object();
        params["cursor"] = result["nextCursor"];
        JsonRpcMessage next =
            co_await sendRequest(JsonRpcMessage::request(toolListId(), QStringLiteral("tools/list"), std::move(params)));
        const auto nextTools = next.result.is_object() ? next.result.find("tools") : next.result.end();
        if (!next.result.is_object() || nextTools == next.result.end() || !nextTools->is_array()) {
            response = std::move(next); // a broken page is the caller's to see
            tools = nullptr;
            break;
        }
        for (const auto &tool : *nextTools)
            tools.push_back(tool);
        response = std::move(next);
    }
    if (!tools.is_null()) {
        response.result["tools"] = std::move(tools);
        response.result.erase("nextCursor");
    }
    co_return response;
}

QString McpClient::nextToolCallId()
{
    const qint64 now = m_settings.clock->nowMs();
    if (now == m_lastToolCallMs) {
        ++m_sameMsToolCalls;
    } else {
        m_lastToolCallMs = now;
        m_sameMsToolCalls = 1;
    }
    const QString base = QStringLiteral("tool-call-") + QString::number(now);
    QString id = m_sameMsToolCalls == 1 ? base : base + QLatin1Char('-') + QString::number(m_sameMsToolCalls);
    while (m_pendingRequests.contains(id))
        id = base + QLatin1Char('-') + QString::number(++m_sameMsToolCalls);
    return id;
}

QCoro::Task<JsonRpcMessage> McpClient::callTool(Json arguments, QString name, CancellationToken token)
{
    Json params = Json::object();
    params["name"] = toStd(name);
    params["arguments"] = std::move(arguments);
    params["_meta"] = Json::object({{"progressToken", 0}});
    co_return co_await sendRequest(
        JsonRpcMessage::request(nextToolCallId(), QStringLiteral("tools/call"), std::move(params)), token);
}

QCoro::Task<JsonRpcMessage> McpClient::sendRequest(JsonRpcMessage message, CancellationToken token)
{
    if (!message.id || message.id->isEmpty())
        throw InvalidArgumentError(QStringLiteral("Message ID is required!"));
    token.throwIfCancelled();

    const QString id = *message.id;
    const quint64 ticket = m_nextTicket++;
    OneShot<JsonRpcMessage> handle;
    m_waiters.emplace(ticket, Waiter{id, handle});
    m_pendingRequests.insert(id, ticket);

    QPointer<McpClient> self(this);
    QObject cancelGuard;
    token.onCancel(&cancelGuard, [self, ticket] {
        if (self)
            self->settle(ticket, std::nullopt, std::make_exception_ptr(CancelledError()));
    });

    // The write runs on its own, so that a cancellation ends the wait at once even while the
    // message still waits for its turn to be written (it is then never written).
    [](QPointer<McpClient> client, JsonRpcMessage outgoing, CancellationToken cancel, quint64 written,
       OneShot<JsonRpcMessage> answer) -> QCoro::Task<> {
        try {
            if (!client)
                co_return;
            co_await client->sendMessage(std::move(outgoing), cancel);
        } catch (...) {
            if (client)
                client->settle(written, std::nullopt, std::current_exception());
            co_return;
        }
        // The limit counts from the moment the write finished.
        if (client && !answer.isSettled())
            client->armTimeout(written);
    }(self, std::move(message), token, ticket, handle);
    co_return co_await handle.wait();
}

void McpClient::settle(quint64 ticket, std::optional<JsonRpcMessage> response, std::exception_ptr error)
{
    const auto it = m_waiters.find(ticket);
    if (it == m_waiters.end())
        return;
    Waiter waiter = std::move(it->second);
    m_waiters.erase(it);
    if (const auto pending = m_pendingRequests.constFind(waiter.id);
        pending != m_pendingRequests.constEnd() && *pending == ticket)
        m_pendingRequests.erase(pending);
    const bool answered = response.has_value();
    if (response)
        waiter.handle.setValue(std::move(*response));
    else
        waiter.handle.setError(std::move(error));
    if (!m_pendingRequests.contains(waiter.id)) // not when a later request took the id over
        requestEnded(waiter.id, answered);
}

void McpClient::failRequest(const QString &id, std::exception_ptr error)
{
    if (const auto it = m_pendingRequests.constFind(id); it != m_pendingRequests.constEnd())
        settle(*it, std::nullopt, std::move(error));
}

void McpClient::armTimeout(quint64 ticket)
{
    m_deadlines.emplace(m_settings.clock->nowMs() + m_settings.requestTimeout.count(), ticket);
    scheduleSweep();
}

void McpClient::scheduleSweep()
{
    if (m_sweepCall || m_deadlines.empty())
        return;
    m_sweepCall = new QObject(this);
    const qint64 wait = std::max<qint64>(0, m_deadlines.begin()->first - m_settings.clock->nowMs());
    m_settings.clock->callAfter(std::chrono::milliseconds(wait), m_sweepCall, [this] {
        std::exchange(m_sweepCall, nullptr)->deleteLater();
        sweep();
    });
}

void McpClient::sweep()
{
    QPointer<McpClient> self(this);
    // Drop limits of requests that have ended; expire the ones that are due.
    while (!m_deadlines.empty()) {
        const auto first = m_deadlines.begin();
        const auto waiter = m_waiters.find(first->second);
        if (waiter == m_waiters.end()) {
            m_deadlines.erase(first);
            continue;
        }
        if (first->first > m_settings.clock->nowMs())
            break;
        const quint64 ticket = first->second;
        const QString id = waiter->second.id;
        m_deadlines.erase(first);
        settle(ticket, std::nullopt, timeoutError(id));
        if (!self)
            return;
    }
    scheduleSweep();
}

void McpClient::failPendingRequests(std::exception_ptr error)
{
    while (!m_waiters.empty())
        settle(m_waiters.begin()->first, std::nullopt, error);
    m_pendingRequests.clear();
    m_deadlines.clear();
    delete std::exchange(m_sweepCall, nullptr);
}

void McpClient::dispatchIncoming(const JsonRpcMessage &message)
{
    if (!message.id || message.id->isEmpty())
        return; // notifications and progress messages
    if (message.method) {
        answerServerRequest(message);
        return;
    }
    const auto it = m_pendingRequests.constFind(*message.id);
    if (it == m_pendingRequests.constEnd())
        return; // late or unknown
    settle(*it, message, nullptr);
}

namespace {

JsonRpcMessage answerTo(const JsonRpcMessage &request)
{
    JsonRpcMessage answer;
    answer.id = request.id;
    answer.wireId = request.receivedId; // a number stays a number: strict servers match ids by value
    if (request.method == QLatin1String("ping")) {
        answer.result = Json::object();
    } else if (request.method == QLatin1String("roots/list")) {
        answer.result = Json::object({{"roots", Json::array()}});
    } else {
        JsonRpcError error;
        error.code = -32601;
        error.message = QStringLiteral("Method not found");
        answer.error = std::move(error);
    }
    return answer;
}

} // namespace

void McpClient::answerServerRequest(const JsonRpcMessage &request)
{
    // The answer goes out at once (a server may wait for it before it answers us), but a server
    // that sends requests faster than it takes their answers cannot make us hold them without
    // bound: past the bound its requests are dropped.
    JsonRpcMessage answer = answerTo(request);
    QByteArray wire = answer.toWireBytes();
    const qsizetype bytes = wire.size() + 1;
    if (m_answersInFlight > 0
        && (m_answersInFlight >= maxAnswersInFlight || m_answerBytesInFlight + bytes > maxAnswerBytesInFlight)) {
        if (!std::exchange(m_loggedDroppedRequests, true))
            qCWarning(lcMcp).noquote() << serverLabel() << "sends requests faster than it takes their answers; requests past"
                                       << maxAnswersInFlight << "answers or" << maxAnswerBytesInFlight / 1024 << "KiB in flight are dropped";
        return;
    }
    ++m_answersInFlight;
    m_answerBytesInFlight += bytes;
    wire.clear();
    [](QPointer<McpClient> self, JsonRpcMessage outgoing, qsizetype size) -> QCoro::Task<> {
        try {
            co_await self->sendMessage(std::move(outgoing));
        } catch (const std::exception &e) {
            if (self)
                qCDebug(lcMcp).noquote() << "could not answer a request of" << self->serverLabel() << ":" << e.what();
        }
        if (self) {
            --self->m_answersInFlight;
            self->m_answerBytesInFlight -= size;
        }
    }(this, std::move(answer), bytes);
}

void McpClient::handleLine(QByteArrayView line)
{
    DecodedLine decoded = JsonRpcMessage::decode(line);
    if (decoded.message) {
        dispatchIncoming(*decoded.message);
        return;
    }
    if (decoded.refusal.isEmpty())
        return; // log text, blank lines, arrays: not meant as a message
    // A server that sends one bad message often sends many: the log gets the first few.
    if (++m_refusedMessages <= maxLoggedRefusals)
        qCWarning(lcMcp).noquote() << "dropped a message of" << serverLabel()
                                   << (decoded.refusedId ? QStringLiteral("(id %1) that").arg(decoded.refusedId->left(80)) : QStringLiteral("that"))
                                   << "could not be read:" << decoded.refusal
                                   << (m_refusedMessages == maxLoggedRefusals ? "(further ones are not logged)" : "");
    if (decoded.refusedId)
        failRequest(*decoded.refusedId,
                    std::make_exception_ptr(GeneralError(QStringLiteral("The server's answer could not be read: ") + decoded.refusal)));
}

} // namespace tessary::mcp
