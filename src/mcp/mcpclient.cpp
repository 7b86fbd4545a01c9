#include "mcpclient.h"

#include "mcp/elicitor.h"
#include "mcp/httpreply.h"

#include "base/errors.h"

#include <QLoggingCategory>
#include <QPointer>

namespace tessary::mcp {

Q_LOGGING_CATEGORY(lcMcp, "tessary.mcp")

namespace {

JsonRpcMessage replyTo(const JsonRpcMessage &request)
{
    JsonRpcMessage answer;
    answer.id = request.id;
    answer.wireId = request.receivedId; // a number stays a number: strict servers match ids by value
    return answer;
}

JsonRpcError rpcError(int code, QString message)
{
    JsonRpcError error;
    error.code = code;
    error.message = std::move(message);
    return error;
}

// The question an "elicitation/create" request (or an entry of a "URL elicitation required"
// refusal) asks. Throws InvalidArgumentError when it cannot be shown as asked.
ElicitationRequest elicitationRequestOf(const Json &params, const QString &server)
{
    constexpr qsizetype maxMessageChars = 4000;
    constexpr qsizetype maxUrlChars = 8000;
    if (!params.is_object())
        throw InvalidArgumentError(QStringLiteral("the elicitation has no parameters"));
    ElicitationRequest request;
    request.server = server;
    const QString message = params.value("message", Json()).is_string() ? toQString(params["message"].get<std::string>()) : QString();
    request.message = message.size() > maxMessageChars ? message.left(maxMessageChars) + QStringLiteral("…") : message;
    const QString mode = params.contains("mode") ? textForm(params["mode"]) : QStringLiteral("form");
    if (mode == QLatin1String("url")) {
        request.mode = ElicitationRequest::Mode::Url;
        const QString url = params.value("url", Json()).is_string() ? toQString(params["url"].get<std::string>()) : QString();
        request.url = QUrl(url, QUrl::StrictMode);
        // Only web addresses are opened: anything else could start a program.
        if (url.size() > maxUrlChars || !request.url.isValid() || request.url.host().isEmpty()
            || (request.url.scheme() != QLatin1String("https") && request.url.scheme() != QLatin1String("http")))
            throw InvalidArgumentError(QStringLiteral("the elicitation's url is no web address"));
        request.elicitationId = params.value("elicitationId", Json()).is_string()
            ? toQString(params["elicitationId"].get<std::string>()).left(200)
            : QString();
        return request;
    }
    if (mode != QLatin1String("form"))
        throw InvalidArgumentError(QStringLiteral("the elicitation mode is not supported"));
    request.form = ElicitationForm::fromSchema(params.value("requestedSchema", Json()));
    return request;
}

JsonRpcMessage answerTo(const JsonRpcMessage &request)
{
    JsonRpcMessage answer = replyTo(request);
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

void McpClient::cancelOpenElicitations()
{
    // The connection is gone: the questions close, and no answer is sent.
    m_questionsClosed = true;
    const auto open = std::exchange(m_openElicitations, {});
    for (const auto &[serial, token] : open)
        token.cancel();
}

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
    // falling back, so roots (answered with the empty list) is always there and elicitation
    // only when something answers it.
    capabilities["roots"] = Json::object({{"listChanged", true}});
    if (m_settings.elicitor)
        capabilities["elicitation"] = Json::object({{"form", Json::object()}, {"url", Json::object()}});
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
    QPointer<McpClient> self(this);
    co_await sendMessage(JsonRpcMessage::notification(QStringLiteral("notifications/initialized"), Json::object()));
    if (self)
        noteInitialized(response);
    co_return response;
}

QCoro::Task<JsonRpcMessage> McpClient::listTools()
{
    return listPages(QStringLiteral("tools/list"), "tools", toolListId(), {});
}

QCoro::Task<JsonRpcMessage> McpClient::listResources(CancellationToken token)
{
    return listPages(QStringLiteral("resources/list"), "resources", nextRequestId("resources-list"), std::move(token));
}

QCoro::Task<JsonRpcMessage> McpClient::listResourceTemplates(CancellationToken token)
{
    return listPages(QStringLiteral("resources/templates/list"), "resourceTemplates", nextRequestId("templates-list"),
                     std::move(token));
}

QCoro::Task<JsonRpcMessage> McpClient::listPrompts(CancellationToken token)
{
    return listPages(QStringLiteral("prompts/list"), "prompts", nextRequestId("prompts-list"), std::move(token));
}

QCoro::Task<JsonRpcMessage> McpClient::listPages(QString method, const char *key, QString id, CancellationToken token)
{
    JsonRpcMessage response = co_await sendRequest(JsonRpcMessage::request(id, method), token);
    // Servers page long lists; the caller gets one response holding every page's items.
    Json items;
    const bool tools = method == QLatin1String("tools/list");
    if (tools)
        m_toolListCut = false;
    for (int page = 1;; ++page) {
        const Json &result = response.result;
        if (!result.is_object() || !result.contains("nextCursor") || result["nextCursor"].is_null())
            break;
        const auto pageItems = result.find(key);
        if (pageItems == result.end() || !pageItems->is_array())
            break;
        if (page >= maxToolPages) {
            if (tools)
                m_toolListCut = true;
            qCWarning(lcMcp).noquote() << "the" << method << "list of" << serverLabel() << "was cut after" << maxToolPages
                                       << "pages";
            break;
        }
        if (items.is_null())
            items = *pageItems;
        Json params = Json::object();
        params["cursor"] = result["nextCursor"];
        JsonRpcMessage next = co_await sendRequest(JsonRpcMessage::request(id, method, std::move(params)), token);
        const auto nextItems = next.result.is_object() ? next.result.find(key) : next.result.end();
        if (!next.result.is_object() || nextItems == next.result.end() || !nextItems->is_array()) {
            response = std::move(next); // a broken page is the caller's to see
            items = nullptr;
            break;
        }
        for (const auto &item : *nextItems)
            items.push_back(item);
        response = std::move(next);
    }
    if (!items.is_null()) {
        response.result[key] = std::move(items);
        response.result.erase("nextCursor");
    }
    co_return response;
}

QCoro::Task<JsonRpcMessage> McpClient::readResource(QString uri, CancellationToken token)
{
    Json params{{"uri", toStd(uri)}};
    co_return co_await sendRequest(JsonRpcMessage::request(nextRequestId("resource-read"), QStringLiteral("resources/read"),
                                                           std::move(params)),
                                   token);
}

QCoro::Task<JsonRpcMessage> McpClient::getPrompt(QString name, Json arguments, CancellationToken token)
{
    Json params{{"name", toStd(name)}};
    if (arguments.is_object() && !arguments.empty())
        params["arguments"] = std::move(arguments);
    co_return co_await sendRequest(JsonRpcMessage::request(nextRequestId("prompt-get"), QStringLiteral("prompts/get"),
                                                           std::move(params)),
                                   token);
}

QCoro::Task<JsonRpcMessage> McpClient::complete(Json ref, QString argument, QString value, Json chosen, CancellationToken token)
{
    Json params{{"ref", std::move(ref)}, {"argument", {{"name", toStd(argument)}, {"value", toStd(value)}}}};
    if (chosen.is_object() && !chosen.empty())
        params["context"] = Json{{"arguments", std::move(chosen)}};
    co_return co_await sendRequest(JsonRpcMessage::request(nextRequestId("complete"), QStringLiteral("completion/complete"),
                                                           std::move(params)),
                                   token);
}

QString McpClient::nextRequestId(const char *prefix)
{
    return QString::fromLatin1(prefix) + QLatin1Char('-') + QString::number(m_nextRequestNumber++);
}

void McpClient::noteInitialized(const JsonRpcMessage &response)
{
    const auto capabilities = response.result.is_object() ? response.result.find("capabilities") : response.result.end();
    m_serverCapabilities = capabilities != response.result.end() && capabilities->is_object() ? *capabilities : Json::object();
    if (!offers("logging"))
        return;
    // Never awaited: a server that does not answer it still serves its tools.
    [](QPointer<McpClient> self) -> QCoro::Task<> {
        try {
            JsonRpcMessage request = JsonRpcMessage::request(self->nextRequestId("set-level"), QStringLiteral("logging/setLevel"),
                                                             Json{{"level", "info"}});
            co_await self->sendRequest(std::move(request));
        } catch (const std::exception &e) {
            if (self)
                qCDebug(lcMcp).noquote() << self->serverLabel() << "did not take the log level:" << e.what();
        }
    }(this);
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

QCoro::Task<JsonRpcMessage> McpClient::callTool(Json arguments, QString name, CancellationToken token,
                                                ProgressCallback onProgress)
{
    QPointer<McpClient> self(this);
    // A refusal that needs the user to open an address is offered once; the call is then sent
    // again (the server may refuse again, which is the caller's to see).
    for (int attempt = 0;; ++attempt) {
        const QString id = nextToolCallId();
        Json params = Json::object();
        params["name"] = toStd(name);
        params["arguments"] = arguments;
        params["_meta"] = Json::object({{"progressToken", toStd(id)}});
        JsonRpcMessage response = co_await sendTracked(
            JsonRpcMessage::request(id, QStringLiteral("tools/call"), std::move(params)), token, onProgress);
        if (!self || attempt > 0 || !m_settings.elicitor || !response.error || response.error->code != urlElicitationRequired)
            co_return response;
        const bool accepted = co_await offerRequiredUrls(response.error->data, token);
        if (!self || !accepted)
            co_return response;
    }
}

QCoro::Task<bool> McpClient::offerRequiredUrls(Json data, CancellationToken token)
{
    const auto list = data.is_object() ? data.find("elicitations") : data.end();
    if (list == data.end() || !list->is_array() || list->empty() || list->size() > 8)
        co_return false;
    const std::shared_ptr<Elicitor> elicitor = m_settings.elicitor;
    const QString server = serverLabel();
    for (const Json &item : *list) {
        ElicitationRequest request;
        try {
            request = elicitationRequestOf(item, server);
        } catch (const Error &e) {
            qCWarning(lcMcp).noquote() << server << "asked for an address that cannot be offered:" << e.message();
            co_return false;
        }
        if (request.mode != ElicitationRequest::Mode::Url)
            co_return false;
        request.fromToolError = true;
        QCoro::Task<ElicitationAnswer> asking = elicitor->elicit(std::move(request), token);
        const ElicitationAnswer answer = co_await untilCancelled(std::move(asking), token);
        if (answer.action != ElicitationAnswer::Action::Accept)
            co_return false;
    }
    co_return true;
}

QCoro::Task<JsonRpcMessage> McpClient::sendRequest(JsonRpcMessage message, CancellationToken token)
{
    return sendTracked(std::move(message), std::move(token), {});
}

QCoro::Task<JsonRpcMessage> McpClient::sendTracked(JsonRpcMessage message, CancellationToken token, ProgressCallback onProgress)
{
    if (!message.id || message.id->isEmpty())
        throw InvalidArgumentError(QStringLiteral("Message ID is required!"));
    token.throwIfCancelled();

    const QString id = *message.id;
    const quint64 ticket = m_nextTicket++;
    OneShot<JsonRpcMessage> handle;
    Waiter waiter{id, handle};
    // The server is never told that initialize was given up: the connection goes instead.
    waiter.announceEnd = message.method != QLatin1String("initialize");
    waiter.onProgress = std::move(onProgress);
    waiter.token = token;
    waiter.toolCall = message.method == QLatin1String("tools/call");
    m_waiters.emplace(ticket, std::move(waiter));
    m_pendingRequests.insert(id, ticket);

    QPointer<McpClient> self(this);
    QObject cancelGuard;
    token.onCancel(&cancelGuard, [self, ticket] {
        if (self)
            self->settle(ticket, std::nullopt, std::make_exception_ptr(CancelledError()), true);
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

void McpClient::settle(quint64 ticket, std::optional<JsonRpcMessage> response, std::exception_ptr error, bool givenUp)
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
    const bool takenOver = m_pendingRequests.contains(waiter.id); // a later request took the id over
    if (!takenOver)
        requestEnded(waiter.id, answered);
    // Only a request the server got is announced (the limit is armed once it was written).
    if (givenUp && !takenOver && waiter.announceEnd && waiter.deadline != 0)
        announceGivenUp(waiter.id);
}

void McpClient::announceGivenUp(const QString &id)
{
    Json params{{"requestId", toStd(id)}, {"reason", "The client no longer waits for the answer"}};
    [](QPointer<McpClient> self, JsonRpcMessage notice) -> QCoro::Task<> {
        try {
            if (self)
                co_await self->sendMessage(std::move(notice));
        } catch (const std::exception &e) {
            qCDebug(lcMcp) << "could not tell the server a request was given up:" << e.what();
        }
    }(this, JsonRpcMessage::notification(QStringLiteral("notifications/cancelled"), std::move(params)));
}

void McpClient::failRequest(const QString &id, std::exception_ptr error)
{
    if (const auto it = m_pendingRequests.constFind(id); it != m_pendingRequests.constEnd())
        settle(*it, std::nullopt, std::move(error));
}

void McpClient::armTimeout(quint64 ticket)
{
    const auto waiter = m_waiters.find(ticket);
    if (waiter == m_waiters.end())
        return;
    waiter->second.deadline = m_settings.clock->nowMs() + limitOf(waiter->second).count();
    m_deadlines.emplace(waiter->second.deadline, ticket);
    scheduleSweep();
}

std::chrono::milliseconds McpClient::limitOf(const Waiter &waiter) const
{
    return waiter.toolCall && m_settings.callTimeout ? *m_settings.callTimeout : m_settings.requestTimeout;
}

std::exception_ptr McpClient::limitError(const Waiter &waiter) const
{
    std::exception_ptr error = timeoutError(waiter.id);
    if (!m_settings.callTimeout)
        return error;
    const QString limit = waiter.toolCall ? tr("the %1 s limit for tool calls ran out") : tr("the %1 s limit for requests ran out");
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &e) {
        return std::make_exception_ptr(
            TimeoutError(QStringLiteral("%1 (%2)").arg(e.message(), limit.arg(limitOf(waiter).count() / 1000.0))));
    } catch (...) {
        return error;
    }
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
        // Ended, or armed again later (progress restarts a request's limit).
        if (waiter == m_waiters.end() || first->first != waiter->second.deadline) {
            m_deadlines.erase(first);
            continue;
        }
        if (first->first > m_settings.clock->nowMs())
            break;
        const quint64 ticket = first->second;
        std::exception_ptr error = limitError(waiter->second);
        m_deadlines.erase(first);
        if (!m_openElicitations.isEmpty()) {
            // The server waits for the user, and so do we.
            armTimeout(ticket);
            continue;
        }
        settle(ticket, std::nullopt, std::move(error), true);
        if (!self)
            return;
    }
    scheduleSweep();
}

void McpClient::failPendingRequests(std::exception_ptr error)
{
    cancelOpenElicitations();
    while (!m_waiters.empty())
        settle(m_waiters.begin()->first, std::nullopt, error);
    m_pendingRequests.clear();
    m_deadlines.clear();
    delete std::exchange(m_sweepCall, nullptr);
}

void McpClient::dispatchIncoming(const JsonRpcMessage &message)
{
    if (!message.id || message.id->isEmpty()) {
        if (message.method)
            handleNotification(message);
        return;
    }
    if (message.method) {
        answerServerRequest(message);
        return;
    }
    const auto it = m_pendingRequests.constFind(*message.id);
    if (it == m_pendingRequests.constEnd())
        return; // late or unknown
    settle(*it, message, nullptr);
}


void McpClient::answerServerRequest(const JsonRpcMessage &request)
{
    if (request.method == QLatin1String("elicitation/create") && m_settings.elicitor) {
        answerElicitation(request);
        return;
    }
    sendAnswer(answerTo(request));
}

void McpClient::sendAnswer(JsonRpcMessage answer)
{
    // The answer goes out at once (a server may wait for it before it answers us), but a server
    // that sends requests faster than it takes their answers cannot make us hold them without
    // bound: past the bound its requests are dropped.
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

void McpClient::answerElicitation(const JsonRpcMessage &request)
{
    JsonRpcMessage answer = replyTo(request);
    ElicitationRequest asked;
    try {
        if (m_openElicitations.size() >= maxOpenElicitations)
            throw GeneralError(QStringLiteral("Too many questions of this server are waiting for the user"));
        asked = elicitationRequestOf(request.params, serverLabel());
    } catch (const Error &e) {
        answer.error = rpcError(-32602, e.message());
        sendAnswer(std::move(answer));
        return;
    }
    const QString id = *request.id;
    CancellationToken token;
    if (const auto earlier = m_openElicitations.constFind(id); earlier != m_openElicitations.constEnd())
        earlier->second.cancel(); // the server reused an id: the earlier question is given up
    const quint64 serial = m_nextTicket++;
    m_openElicitations.insert(id, {serial, token});
    // Stopping a tool call stops the questions asked while it ran: the server cannot say which
    // call a question belongs to, so every running call counts.
    auto *guard = new QObject(this);
    for (const auto &[ticket, waiter] : m_waiters)
        waiter.token.onCancel(guard, [token] { token.cancel(); });

    [](QPointer<McpClient> self, JsonRpcMessage reply, ElicitationRequest question, CancellationToken cancel,
       QObject *links, quint64 serial) -> QCoro::Task<> {
        ElicitationAnswer given = ElicitationAnswer::cancel();
        const ElicitationForm form = question.form;
        const bool formMode = question.mode == ElicitationRequest::Mode::Form;
        try {
            const std::shared_ptr<Elicitor> elicitor = self->m_settings.elicitor;
            QCoro::Task<ElicitationAnswer> asking = elicitor->elicit(std::move(question), cancel);
            given = co_await untilCancelled(std::move(asking), cancel);
        } catch (const CancelledError &) {
            given = ElicitationAnswer::cancel();
        } catch (const std::exception &e) {
            qCWarning(lcMcp) << "the question of an MCP server could not be asked:" << e.what();
            given = ElicitationAnswer::cancel();
        }
        if (!self)
            co_return;
        delete links;
        if (self->m_questionsClosed)
            co_return;
        if (const auto open = self->m_openElicitations.constFind(*reply.id);
            open != self->m_openElicitations.constEnd() && open->first == serial)
            self->m_openElicitations.erase(open);
        if (cancel.isCancelled())
            given = ElicitationAnswer::cancel();
        if (given.action == ElicitationAnswer::Action::Accept && formMode) {
            // What goes back fits the form, whoever filled it in.
            if (const auto problems = form.problems(given.content); !problems.isEmpty()) {
                qCWarning(lcMcp).noquote() << "an answer for" << self->serverLabel() << "did not fit its form ("
                                           << problems.keys().join(QStringLiteral(", ")) << "); answered cancel";
                given = ElicitationAnswer::cancel();
            }
        }
        reply.result = Json{{"action", ElicitationAnswer::actionName(given.action)}};
        if (given.action == ElicitationAnswer::Action::Accept && formMode)
            reply.result["content"] = given.content;
        self->sendAnswer(std::move(reply));
    }(this, std::move(answer), std::move(asked), token, guard, serial);
}

void McpClient::appendServerLog(ServerLogEntry entry)
{
    m_serverLog.append(std::move(entry));
    Q_EMIT serverLogChanged();
}

void McpClient::handleNotification(const JsonRpcMessage &message)
{
    const QString &method = *message.method;
    const Json &params = message.params;
    if (method == QLatin1String("notifications/progress")) {
        if (!params.is_object() || !params.contains("progressToken") || !params.value("progress", Json()).is_number())
            return;
        const auto pending = m_pendingRequests.constFind(textForm(params["progressToken"]));
        if (pending == m_pendingRequests.constEnd())
            return; // a call that ended, or a token we never gave
        const quint64 ticket = *pending;
        const auto waiter = m_waiters.find(ticket);
        if (waiter == m_waiters.end() || !waiter->second.onProgress)
            return;
        armTimeout(ticket); // the server is still at it
        ToolProgress progress;
        progress.progress = params["progress"].get<double>();
        if (const auto total = params.find("total"); total != params.end() && total->is_number())
            progress.total = total->get<double>();
        if (const auto text = params.find("message"); text != params.end() && text->is_string())
            progress.message = toQString(text->get<std::string>()).left(ServerLog::maxEntryChars);
        const ProgressCallback callback = waiter->second.onProgress;
        callback(progress);
    } else if (method == QLatin1String("notifications/message")) {
        if (!params.is_object())
            return;
        ServerLogEntry entry;
        entry.timeMs = m_settings.clock->nowMs();
        entry.level = params.contains("level") ? textForm(params["level"]) : QStringLiteral("info");
        if (const auto logger = params.find("logger"); logger != params.end() && logger->is_string())
            entry.logger = toQString(logger->get<std::string>());
        const Json data = params.value("data", Json());
        entry.text = data.is_string() ? toQString(data.get<std::string>()) : compactJson(data);
        appendServerLog(std::move(entry));
    } else if (method == QLatin1String("notifications/cancelled")) {
        // The server no longer wants an answer to one of its questions.
        if (params.is_object() && params.contains("requestId"))
            if (const auto open = m_openElicitations.constFind(textForm(params["requestId"])); open != m_openElicitations.constEnd())
                open->second.cancel();
    } else if (method == QLatin1String("notifications/elicitation/complete")) {
        if (m_settings.elicitor && params.is_object() && params.value("elicitationId", Json()).is_string())
            m_settings.elicitor->completed(serverLabel(), toQString(params["elicitationId"].get<std::string>()));
    } else if (method == QLatin1String("notifications/tools/list_changed")) {
        Q_EMIT toolsChanged();
    } else if (method == QLatin1String("notifications/resources/list_changed")) {
        Q_EMIT resourcesChanged();
    } else if (method == QLatin1String("notifications/prompts/list_changed")) {
        Q_EMIT promptsChanged();
    }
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
