#include "ssetransport.h"

#include "mcp/httpreply.h"

#include "base/errors.h"
#include "base/networkaccess.h"
#include "base/firstof.h"

#include <QLoggingCategory>
#include <QNetworkRequest>

namespace tessary::mcp {

Q_LOGGING_CATEGORY(lcSse, "tessary.mcp.sse")


SseTransport::SseTransport(McpServerConfig config, McpClientSettings settings, QObject *parent)
    : McpClient(std::move(config), settings, parent)
    , m_streamClient(new QNetworkAccessManager(this))
    , m_postClient(new QNetworkAccessManager(this))
{
}

SseTransport::~SseTransport()
{
    m_isClosed = true;
    if (m_stream) {
        QObject::disconnect(m_stream, nullptr, this, nullptr);
        m_stream->abort();
    }
    failPendingRequests(std::make_exception_ptr(BadStateError(QStringLiteral("The MCP client was closed"))));
}

std::exception_ptr SseTransport::timeoutError(const QString &) const
{
    return std::make_exception_ptr(TimeoutError(QStringLiteral("This request is pending and will be rejected!")));
}

QString SseTransport::resolveEndpoint(const QUrl &streamUrl, const QString &payload)
{
    // An absolute address resolves to itself; a relative one (even one whose path begins with
    // "http") to the stream's origin.
    const QUrl given(payload);
    const QUrl endpoint = streamUrl.resolved(given);
    if (!endpoint.isValid() || !sameOrigin(endpoint, streamUrl))
        throw BadStateError(QStringLiteral("Refused the message endpoint %1: it is not on the origin of %2")
                                .arg(endpoint.isValid() ? urlForMessages(endpoint) : QStringLiteral("(unreadable)"), urlForMessages(streamUrl)));
    return given.isRelative() ? endpoint.toString() : payload;
}

QCoro::Task<> SseTransport::connect()
{
    m_reconnectAttempts = 0;
    co_await attempt();
}

QCoro::Task<> SseTransport::attempt()
{
    if (m_isConnecting || m_isClosed)
        co_return;
    m_isConnecting = true;
    publishStatus(ProcessState::starting());
    QPointer<SseTransport> self(this);
    try {
        if (!config().command)
            throw BadStateError(QStringLiteral("Server command is not available!"));
        if (authorizer()) {
            co_await authorizer()->refreshIfDue();
            if (!self)
                co_return;
        }
        QNetworkRequest request{QUrl(streamUrl())};
        setServerHeaders(request, config());
        setAuthorization(request, authorizer());
        request.setRawHeader("Accept", "text/event-stream");
        request.setRawHeader("Cache-Control", "no-cache");
        request.setRawHeader("Connection", "keep-alive");
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        request.setTransferTimeout(0); // an event stream may stay quiet for a long time

        QNetworkReply *reply = m_streamClient->get(request);
        boundReadBuffer(reply, replyReadBufferBytes);
        m_stream = reply;
        m_framer = StreamFramer();
        // A comment first fixes the format: whatever the server sends, it is read as events.
        std::vector<StreamFrame> none;
        m_framer.push(":\n", none);
        QObject::connect(reply, &QNetworkReply::readyRead, this, [this, reply] { readStream(reply); });

        // The connection and the response headers together get `connectLimit`: a server that
        // accepts and never answers, or a host that drops packets, fails this one server only.
        bool inTime = true;
        if (!reply->isFinished()) {
            FirstOf answered;
            answered.signal(reply, &QNetworkReply::metaDataChanged)
                .signal(reply, &QNetworkReply::finished)
                .timeLimit(*settings().clock, settings().connectLimit);
            inTime = co_await answered.wait() == FirstOf::End::Signal;
        }
        if (!self)
            co_return;
        if (!inTime || statusOf(reply) == 0) {
            QObject::disconnect(reply, nullptr, this, nullptr);
            const QString failure = inTime ? transportFailure(reply, QStringLiteral("its event stream")) : QString();
            reply->abort();
            reply->deleteLater();
            if (m_stream == reply)
                m_stream.clear();
            if (!inTime)
                throw TimeoutError(QStringLiteral("The MCP server at %1 did not answer within %2 s")
                                       .arg(shownStreamUrl())
                                       .arg(settings().connectLimit.count() / 1000.0));
            throw GeneralError(failure);
        }
        const int status = statusOf(reply);
        if ((status == 401 || status == 403) && authorizer() && m_authRenewals < McpAuthorizer::maxRenewalsPerRequest) {
            const AuthRefusal refusal = refusalOf(reply);
            QObject::disconnect(reply, nullptr, this, nullptr);
            reply->abort();
            reply->deleteLater();
            m_stream.clear();
            ++m_authRenewals;
            const bool again = co_await renewAuthorization(refusal);
            if (!self)
                co_return;
            if (!again)
                throw statusFailure(shownStreamUrl(), QStringLiteral("its event stream"), status);
            m_isConnecting = false;
            co_await attempt();
            co_return;
        }
        const QString redirect = refusedRedirect(reply, QStringLiteral("its event stream"));
        m_streamProblem = !redirect.isEmpty()             ? std::make_exception_ptr(GeneralError(redirect))
            : status >= 200 && status <= 299
            ? std::make_exception_ptr(GeneralError(
                  QStringLiteral("The event stream of %1 has not named a message endpoint").arg(shownStreamUrl())))
            : std::make_exception_ptr(statusFailure(shownStreamUrl(), QStringLiteral("its event stream"), status));
        QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] { onStreamFinished(reply); });
        m_reconnectAttempts = 0;
        m_isConnecting = false;
        if (reply->isFinished())
            onStreamFinished(reply);
    } catch (...) {
        if (!self)
            co_return;
        m_isConnecting = false;
        m_streamProblem = std::current_exception();
        publishStatus(ProcessState::failed(std::current_exception()));
        scheduleReconnect();
    }
}

void SseTransport::readStream(QNetworkReply *reply)
{
    if (reply != m_stream)
        return;
    std::vector<StreamFrame> events;
    m_framer.push(reply->readAll(), events);
    QPointer<SseTransport> self(this);
    for (const StreamFrame &event : events) {
        handleEvent(event);
        if (!self || reply != m_stream)
            return;
    }
    if (m_framer.overflowed()) {
        QObject::disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        m_stream.clear();
        reply->deleteLater();
        const auto problem = std::make_exception_ptr(GeneralError(
            QStringLiteral("The event stream of %1 sent an event larger than %2 MiB")
                .arg(shownStreamUrl())
                .arg(StreamFramer::maxDocumentBytes / (1024 * 1024))));
        m_streamProblem = problem;
        publishStatus(ProcessState::failed(problem));
        endSession(QStringLiteral("its event stream was ended"));
        scheduleReconnect();
    }
}

void SseTransport::handleEvent(const StreamFrame &event)
{
    if (event.event == "endpoint") {
        // Every stream is a session of its own: the endpoint it names replaces the last one.
        try {
            m_messageEndpoint = resolveEndpoint(QUrl(streamUrl()), QString::fromUtf8(event.data).trimmed());
            m_endpointRefused = nullptr;
            m_streamProblem = nullptr;
            m_authRenewals = 0;
            if (status().type != ProcessStateType::running)
                publishStatus(ProcessState::running());
        } catch (...) {
            m_messageEndpoint.reset();
            m_endpointRefused = std::current_exception();
            publishStatus(ProcessState::failed(m_endpointRefused));
        }
        Q_EMIT endpointSettled();
        return;
    }
    if (!event.event.isEmpty() && event.event != "message")
        return;
    if (!m_messageEndpoint) {
        qCDebug(lcSse).noquote() << "dropped a message that came before the endpoint from" << shownStreamUrl();
        return;
    }
    handleLine(event.data);
}

void SseTransport::onStreamFinished(QNetworkReply *reply)
{
    if (reply != m_stream)
        return;
    std::vector<StreamFrame> events;
    m_framer.push(reply->readAll(), events);
    m_framer.finish(events);
    QPointer<SseTransport> self(this);
    for (const StreamFrame &event : events) {
        handleEvent(event);
        if (!self)
            return;
    }
    m_stream.clear();
    reply->deleteLater();
    if (m_isClosed)
        return;
    // A body that ended, error page included, is an exited stream; a broken connection is an error.
    const int status = statusOf(reply);
    if (reply->error() == QNetworkReply::NoError || (status != 0 && reply->error() >= QNetworkReply::ContentAccessDenied)) {
        if (!m_messageEndpoint && status >= 200 && status <= 299)
            m_streamProblem = std::make_exception_ptr(GeneralError(
                QStringLiteral("The event stream of %1 ended without naming a message endpoint (HTTP %2)").arg(shownStreamUrl()).arg(status)));
        publishStatus(ProcessState::exited(0));
    } else {
        const auto failure = std::make_exception_ptr(GeneralError(transportFailure(reply, QStringLiteral("its event stream"))));
        if (!m_messageEndpoint)
            m_streamProblem = failure;
        publishStatus(ProcessState::failed(failure));
    }
    endSession(QStringLiteral("its event stream closed"));
    scheduleReconnect();
}

void SseTransport::endSession(const QString &why)
{
    // The server forgets a session with its stream: what was sent on it is never answered.
    const bool hadSession = m_messageEndpoint.has_value();
    m_messageEndpoint.reset();
    if (hadSession && !m_streamProblem)
        m_streamProblem = std::make_exception_ptr(GeneralError(
            QStringLiteral("The MCP server at %1 ended the session (%2); it is being reopened").arg(shownStreamUrl(), why)));
    if (pendingRequestCount() > 0)
        failPendingRequests(std::make_exception_ptr(GeneralError(
            QStringLiteral("The MCP server at %1 ended the session before answering (%2)").arg(shownStreamUrl(), why))));
}

void SseTransport::scheduleReconnect()
{
    if (m_isClosed || m_isConnecting || m_reconnectTimer)
        return;
    const int n = m_reconnectAttempts;
    m_reconnectAttempts = n + 1;
    if (n + 1 > maxReconnectAttempts)
        return;
    m_reconnectTimer = new QObject(this);
    settings().clock->callAfter(std::chrono::milliseconds(1000LL << n), m_reconnectTimer, [this] {
        std::exchange(m_reconnectTimer, nullptr)->deleteLater();
        if (!m_isClosed)
            attempt();
    });
}

void SseTransport::cancelReconnect()
{
    delete std::exchange(m_reconnectTimer, nullptr);
}

QCoro::Task<> SseTransport::waitUntilReady()
{
    if (!m_messageEndpoint && !m_endpointRefused && m_stream) {
        FirstOf settled;
        settled.signal(this, &SseTransport::endpointSettled)
            .signal(this, &McpClient::statusChanged,
                    [](const ProcessState &state) {
                        return state.type == ProcessStateType::error || state.type == ProcessStateType::exited;
                    })
            .timeLimit(*settings().clock, settings().readinessLimit);
        co_await settled.wait();
    }
    if (m_messageEndpoint)
        co_return;
    if (m_endpointRefused)
        std::rethrow_exception(m_endpointRefused);
    if (m_stream)
        throw TimeoutError(QStringLiteral("The MCP server at %1 named no message endpoint within %2 s")
                               .arg(shownStreamUrl())
                               .arg(settings().readinessLimit.count() / 1000.0));
    if (m_streamProblem)
        std::rethrow_exception(m_streamProblem);
    throw BadStateError(QStringLiteral("Message Endpoint is not set!"));
}

QCoro::Task<> SseTransport::sendMessage(JsonRpcMessage message, CancellationToken token)
{
    if (!m_messageEndpoint) {
        if (m_endpointRefused)
            std::rethrow_exception(m_endpointRefused);
        if (m_streamProblem && !m_stream)
            std::rethrow_exception(m_streamProblem);
        throw BadStateError(QStringLiteral("Message Endpoint is not set!"));
    }
    const QByteArray body = message.toWireBytes();
    const QString id = message.id.value_or(QString());
    QPointer<SseTransport> self(this);
    AsyncMutex::Guard guard = co_await m_writeLock.lock();
    if (!self)
        throw BadStateError(QStringLiteral("The MCP client was closed"));
    token.throwIfCancelled(); // a message stopped while it waited for its turn is never sent
    if (!m_messageEndpoint || m_messageEndpoint->isEmpty()) {
        if (m_streamProblem)
            std::rethrow_exception(m_streamProblem);
        throw BadStateError(QStringLiteral("Message endpoint is not set!"));
    }

    for (int authRenewals = 0;; ++authRenewals) {
        if (authorizer()) {
            co_await authorizer()->refreshIfDue();
            if (!self)
                throw BadStateError(QStringLiteral("The MCP client was closed"));
        }
        QNetworkRequest request{QUrl(*m_messageEndpoint)};
        setServerHeaders(request, config());
        setAuthorization(request, authorizer());
        request.setRawHeader("Content-Type", "application/json; charset=utf-8");
        // Messages never leave the server's origin, not even by a redirect.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        request.setTransferTimeout(0); // the limit below runs on the transport's clock
        QNetworkReply *reply = m_postClient->post(request, body);
        boundReadBuffer(reply, replyReadBufferBytes);
        // The body is not used (answers come on the stream); read away, it cannot hold the POST up.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
        QPointer<QNetworkReply> guardReply(reply);
        bool timedOut = false;
        if (!reply->isFinished()) {
            FirstOf done;
            done.signal(reply, &QNetworkReply::finished).timeLimit(*settings().clock, settings().requestTimeout);
            timedOut = co_await done.wait() == FirstOf::End::TimeLimit;
        }
        if (!self || !guardReply)
            throw BadStateError(QStringLiteral("The MCP client was closed"));
        if (timedOut)
            reply->abort();
        reply->deleteLater();
        if (timedOut)
            std::rethrow_exception(timeoutError(id));
        const int code = statusOf(reply);
        if (code == 0)
            throw GeneralError(transportFailure(reply, QStringLiteral("the message")));
        if (const QString redirect = refusedRedirect(reply, QStringLiteral("the message")); !redirect.isEmpty())
            throw GeneralError(redirect);
        if ((code == 401 || code == 403) && authRenewals < McpAuthorizer::maxRenewalsPerRequest) {
            // (No co_await inside a condition: the compiler mishandles it.)
            const bool again = co_await renewAuthorization(refusalOf(reply));
            if (!self)
                throw BadStateError(QStringLiteral("The MCP client was closed"));
            if (again && !m_messageEndpoint)
                throw BadStateError(QStringLiteral("Message endpoint is not set!"));
            if (again)
                continue;
        }
        if (code == 401)
            throw statusFailure(shownStreamUrl(), QStringLiteral("the message"), code);
        if (code < 200 || code > 299)
            throw GeneralError(QStringLiteral("HTTP request failed with status: ") + QString::number(code));
        co_return;
    }
}

QCoro::Task<> SseTransport::disconnect()
{
    m_isClosed = true;
    cancelReconnect();
    if (QPointer<QNetworkReply> stream = m_stream) {
        m_stream.clear();
        QObject::disconnect(stream, nullptr, this, nullptr);
        stream->abort();
        stream->deleteLater();
    }
    closeStatusUpdates();
    m_messageEndpoint.reset();
    m_reconnectAttempts = 0;
    failPendingRequests(std::make_exception_ptr(BadStateError(QStringLiteral("The MCP server was disconnected"))));
    co_return;
}

} // namespace tessary::mcp
