/*
 * Carries JSON-RPC messages to an MCP server over HTTP: each goes out as its own POST, and an
 * answer comes back as a JSON body or an event stream. sendMessage() loops over redirects,
 * authorization renewals and an ended session until acceptReply() takes the reply or throws.
 * Accepted answers become records in m_streams, whose reply signals lead through readStream() and
 * onStreamFinished() to dispatchFrom(), which hands messages to McpClient. The server's own
 * stream, opened by startSession(), shares that path and the retry logic. Handlers find streams by
 * key, so a late callback for a closed one does nothing. After a wait or a dispatch the transport
 * may be gone, hence the QPointer checks.
 */
#include "streamablehttptransport.h"

#include "mcp/httpreply.h"

#include "base/errors.h"
#include "base/firstof.h"
#include "base/networkaccess.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tessary::mcp {

Q_LOGGING_CATEGORY(lcStreamable, "tessary.mcp.http")

namespace {

// How long a stream whose answer came may stay open: the server should end it at once, and a
// stream held open keeps one of the few connections to its host.
constexpr std::chrono::milliseconds answeredStreamGrace{1'000};

// The range 0x21 to 0x7E leaves out space and control characters. Bytes from 0x80 up fail whether
// char is signed (they are negative, so below 0x21) or unsigned (above 0x7E). Empty text passes,
// so the caller tests for that itself.
bool isVisibleAscii(const QByteArray &text)
{
    for (const char c : text) {
        if (c < 0x21 || c > 0x7E)
            return false;
    }
    return true;
}

// Empty data counts as blank too.
bool isBlank(const QByteArray &data)
{
    for (const char c : data) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

} // namespace

// One reply being read: the event stream or JSON body that carries a request's answer, or the
// server's own event stream. A stream that is resumed keeps its record and gets a new reply.
struct StreamableHttpTransport::Stream
{
    // Its place in m_streams. Callbacks hold this number rather than the record, and 0 stands for
    // no stream in m_listenStream and m_dispatchingStream.
    quint64 key = 0;
    // Null while a reconnection is pending, and after the stream is closed.
    QPointer<QNetworkReply> reply;
    QString requestId; // whose answer it carries; empty for the server's own stream and once answered
    bool listening = false;
    bool isEvents = true;
    // Replaced with each new reply, so half an event from a cut connection cannot run into the
    // next one.
    StreamFramer framer;
    QByteArray body; // a JSON answer, read whole
    // Kept here and not just in the framer, because it has to outlive the reply it came from to be
    // sent as Last-Event-ID.
    QByteArray lastEventId;
    // The server's wish for the reconnection delay; negative means it named none.
    qint64 retryMs = -1;
    int retries = 0; // reconnections since the last message
    // Tells code that still holds the shared pointer that the record has left m_streams.
    bool closed = false;
    QObject *timer = nullptr; // a pending reconnection or the grace after the answer; deleting it cancels
};

StreamableHttpTransport::StreamableHttpTransport(McpServerConfig config, McpClientSettings settings, QObject *parent)
    : McpClient(std::move(config), settings, parent)
{
}

// m_closed is set first so that whatever runs while streams close and requests fail sees a closed
// transport and opens nothing new.
StreamableHttpTransport::~StreamableHttpTransport()
{
    m_closed = true;
    closeAllStreams();
    failPendingRequests(std::make_exception_ptr(BadStateError(QStringLiteral("The MCP client was closed"))));
}

// The limit is kept in milliseconds and shown in seconds, so 1500 reads as 1.5.
std::exception_ptr StreamableHttpTransport::timeoutError(const QString &id) const
{
    return std::make_exception_ptr(TimeoutError(QStringLiteral("The MCP server at %1 did not answer %2 within %3 s")
                                                    .arg(shownUrl(), id)
                                                    .arg(settings().requestTimeout.count() / 1000.0)));
}

// Builds what POST, GET and DELETE have in common. With inSession false, as for initialize, the
// session id and protocol version stay out; with it true each is sent once it is known.
QNetworkRequest StreamableHttpTransport::endpointRequest(bool inSession) const
{
    QNetworkRequest request{QUrl(url())};
    setServerHeaders(request, config());
    setAuthorization(request, authorizer());
    if (inSession && m_sessionId)
        request.setRawHeader("Mcp-Session-Id", *m_sessionId);
    if (inSession && !m_protocolVersion.isEmpty())
        request.setRawHeader("MCP-Protocol-Version", m_protocolVersion.toLatin1());
    // Nothing leaves the server's origin, not even by a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(0); // limits run on the transport's clock; streams may stay quiet
    return request;
}

// Opens no connection: the first traffic is the initialize POST. On a transport already
// disconnected it returns without publishing a status.
QCoro::Task<> StreamableHttpTransport::connect()
{
    if (!config().command)
        throw BadStateError(QStringLiteral("Server command is not available!"));
    if (m_closed)
        co_return;
    publishStatus(ProcessState::starting());
}

// Wraps startSession() to publish a failed status before passing the same exception on. An error
// answer from the server is no exception here: it is returned and publishes nothing.
QCoro::Task<JsonRpcMessage> StreamableHttpTransport::initialize()
{
    QPointer<StreamableHttpTransport> self(this);
    std::exception_ptr failure;
    try {
        co_return co_await startSession();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        publishStatus(ProcessState::failed(failure));
    std::rethrow_exception(failure);
}

QCoro::Task<JsonRpcMessage> StreamableHttpTransport::startSession()
{
    // openListenStream() does nothing while a stream is registered, so the old session's stream
    // must go for the new session to get its own.
    if (m_listenStream)
        closeStream(m_listenStream);
    m_sessionId.reset();
    m_protocolVersion.clear();
    QPointer<StreamableHttpTransport> self(this);
    JsonRpcMessage response = co_await sendRequest(initializeRequest(QString::fromLatin1(latestProtocolVersion)));
    const std::optional<QString> agreed = agreedProtocolVersion(response);
    if (!agreed)
        co_return response; // an error answer is the caller's to read; no session began
    // Set before the notification below, which must already carry the agreed version in its
    // header.
    m_protocolVersion = *agreed;
    // Counted up only once a version is agreed, so a request sent under the old number can tell
    // that a newer session exists.
    ++m_sessionGeneration;
    co_await sendMessage(JsonRpcMessage::notification(QStringLiteral("notifications/initialized"), Json::object()));
    // The transport may have been destroyed or disconnected while the notification was on its way;
    // opening a stream now would be wrong in either case.
    if (!self || m_closed)
        throw BadStateError(QStringLiteral("The MCP server was disconnected"));
    noteInitialized(response);
    openListenStream();
    // A renewal during normal work finds the status already running, and observers get no repeated
    // update.
    if (status().type != ProcessStateType::running)
        publishStatus(ProcessState::running());
    co_return response;
}

// Replaces a session the server has ended, once for all requests that notice it. `generation` is
// the value the caller saw before posting: if two requests sent under 3 both get a 404, the first
// renews and moves the count to 4, and the second, arriving later with 3, returns at once and
// posts again.
QCoro::Task<> StreamableHttpTransport::renewSession(quint64 generation)
{
    if (generation != m_sessionGeneration)
        co_return; // another request renewed it meanwhile
    // A renewal is under way: share its outcome, including its exception, rather than start a
    // second session.
    if (m_renewal) {
        co_await m_renewal->wait();
        co_return;
    }
    // The local handle settles the waiters even if the transport, and m_renewal with it, is gone
    // by then.
    OneShot<Unit> renewal;
    m_renewal = renewal;
    qCInfo(lcStreamable).noquote() << "the MCP server at" << shownUrl() << "ended the session; starting a new one";
    QPointer<StreamableHttpTransport> self(this);
    std::exception_ptr failure;
    try {
        co_await startSession();
        // startSession() returns normally on an error answer but leaves the version empty; for a
        // renewal that is a failure, since there is no session to post into.
        if (self && m_protocolVersion.isEmpty())
            throw GeneralError(QStringLiteral("it answered initialize with an error"));
    } catch (const Error &e) {
        failure = std::make_exception_ptr(
            GeneralError(QStringLiteral("The MCP server at %1 ended the session and refused a new one: %2").arg(shownUrl(), e.message())));
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the waiters are settled, so one that resumes and meets another ended session
    // starts a fresh renewal instead of waiting on this finished one.
    if (self)
        m_renewal.reset();
    if (failure) {
        renewal.setError(failure);
        std::rethrow_exception(failure);
    }
    renewal.setValue(Unit{});
}

// Serializes the message once, so that each repost in sendMessage() sends the same bytes. A
// message without a method is a response to the server, named "an answer" in errors.
StreamableHttpTransport::Outgoing StreamableHttpTransport::outgoing(const JsonRpcMessage &message)
{
    Outgoing out;
    out.isInitialize = message.method == QLatin1String("initialize");
    out.isRequest = message.isRequest();
    out.id = message.id.value_or(QString());
    out.what = message.method.value_or(QStringLiteral("an answer"));
    out.body = message.toWireBytes();
    return out;
}

// Returns when the server has accepted the message, not when it has answered: the answer arrives
// later through the adopted stream. Each pass of the loop posts the message once, with its own
// time limit. The counters for redirects and renewals live outside the loop, so they bound the
// passes for the message as a whole.
QCoro::Task<> StreamableHttpTransport::sendMessage(JsonRpcMessage message, CancellationToken token)
{
    if (m_closed)
        throw BadStateError(QStringLiteral("The MCP server was disconnected"));
    if (!config().command)
        throw BadStateError(QStringLiteral("Server command is not available!"));
    const Outgoing out = outgoing(message);
    QPointer<StreamableHttpTransport> self(this);
    bool renewed = false;
    int authRenewals = 0;
    // Kept across passes: a repost after an authorization or session renewal goes to where the
    // last redirect pointed.
    QUrl target(url()); // for this message: where a redirect within the origin sent it
    int redirects = 0;

    for (;;) {
        token.throwIfCancelled(); // a message stopped before it went out is never sent
        if (authorizer()) {
            co_await authorizer()->refreshIfDue();
            if (!self)
                throw BadStateError(QStringLiteral("The MCP client was closed"));
            token.throwIfCancelled();
        }
        // Read right before posting; renewSession() compares it to see whether the session this
        // post used has been replaced since.
        const quint64 generation = m_sessionGeneration;
        const bool inSession = !out.isInitialize && m_sessionId.has_value();
        QNetworkReply *reply = postMessage(out, target);
        QPointer<QNetworkReply> guard(reply);

        // A request is accepted when its answer's headers are in (the answer is read on its own);
        // anything else when the server acknowledged it.
        FirstOf::End end = FirstOf::End::Signal;
        // A reply that is already finished will emit no further signal, so it is not waited on and
        // counts as signalled.
        if (!reply->isFinished()) {
            FirstOf accepted;
            if (out.isRequest)
                accepted.signal(reply, &QNetworkReply::metaDataChanged);
            // The first answer gets what an event stream gets for its connection and headers, so
            // a server that accepts and never answers fails as soon with either transport.
            accepted.signal(reply, &QNetworkReply::finished)
                .signal(this, &QObject::destroyed)
                .timeLimit(*settings().clock, out.isInitialize ? settings().connectLimit : settings().requestTimeout)
                .cancellation(token);
            end = co_await accepted.wait();
        }
        // Must come before `end` is looked at, because the transport's destruction also ends the
        // wait as Signal. The reply is a child of the transport and goes with it.
        if (!self || !guard)
            throw BadStateError(QStringLiteral("The MCP client was closed"));
        if (m_closed || end != FirstOf::End::Signal) {
            dropReply(reply);
            throwUnaccepted(out, end);
        }
        // Once maxRedirects is used up the redirect reply falls through to acceptReply(), which
        // throws as its status is not 2xx.
        if (const auto next = repostTarget(reply); next && redirects < maxRedirects) {
            dropReply(reply);
            target = *next;
            ++redirects;
            continue;
        }
        const int status = statusOf(reply);
        if ((status == 401 || status == 403) && authRenewals < McpAuthorizer::maxRenewalsPerRequest) {
            // The refusal is read out before the reply is dropped, as the renewal works from it.
            const AuthRefusal refusal = refusalOf(reply);
            dropReply(reply);
            ++authRenewals;
            const bool again = co_await renewAuthorization(refusal);
            if (!self)
                throw BadStateError(QStringLiteral("The MCP client was closed"));
            if (again)
                continue;
            throw statusFailure(shownUrl(), out.what, status);
        }
        // Only a request sent inside a session is repeated, and once. The POSTs of startSession()
        // cannot enter here: initialize goes out with inSession false and the initialized
        // notification is no request. So a renewal cannot wait on itself.
        if (status == 404 && inSession && out.isRequest && !renewed) {
            dropReply(reply);
            renewed = true;
            co_await renewSession(generation);
            if (!self)
                throw BadStateError(QStringLiteral("The MCP client was closed"));
            continue;
        }
        acceptReply(reply, out, inSession, renewed);
        co_return;
    }
}

// Redirects are handled manually here, unlike in endpointRequest(), so that sendMessage() decides
// on and counts each repost.
QNetworkReply *StreamableHttpTransport::postMessage(const Outgoing &out, const QUrl &target)
{
    QNetworkRequest request = endpointRequest(!out.isInitialize);
    request.setUrl(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy); // see repostTarget()
    request.setRawHeader("Accept", "application/json, text/event-stream");
    request.setRawHeader("Content-Type", "application/json");
    QNetworkReply *reply = sharedNetworkAccess().post(request, out.body);
    // With a bounded buffer the network layer stops taking data until someone reads, so every kept
    // reply has to be read or aborted.
    boundReadBuffer(reply, replyReadBufferBytes);
    reply->setParent(this); // goes with the transport
    return reply;
}

void StreamableHttpTransport::dropReply(QNetworkReply *reply)
{
    // Disconnected first, since abort() emits finished and would otherwise call back into handlers
    // that no longer want this reply.
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    if (reply->isFinished()) {
        reply->deleteLater();
    } else if (statusOf(reply) >= 300) {
        // An error page ends by itself (and an abort would race with its error); it is read
        // away, as its bounded buffer would hold it up.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    } else {
        reply->abort();
        reply->deleteLater();
    }
}

// The order decides which error is reported: a disconnect outranks a cancellation, and what
// remains is a timeout. Initialize names the shorter-lived connection limit's setting, everything
// else the request timeout.
void StreamableHttpTransport::throwUnaccepted(const Outgoing &out, FirstOf::End end) const
{
    if (m_closed)
        throw BadStateError(QStringLiteral("The MCP server was disconnected"));
    if (end == FirstOf::End::Cancelled)
        throw CancelledError();
    if (out.isInitialize)
        throw TimeoutError(QStringLiteral("The MCP server at %1 did not answer within %2 s")
                               .arg(shownUrl())
                               .arg(settings().connectLimit.count() / 1000.0));
    if (out.isRequest)
        std::rethrow_exception(timeoutError(out.id));
    throw TimeoutError(QStringLiteral("The MCP server at %1 did not acknowledge %2 within %3 s")
                           .arg(shownUrl(), out.what)
                           .arg(settings().requestTimeout.count() / 1000.0));
}

// Takes ownership of the reply in every outcome: it is adopted as a stream, dropped, or scheduled
// for deletion. Status 0 is treated as no HTTP answer at all, so the transport's own failure text
// is used.
void StreamableHttpTransport::acceptReply(QNetworkReply *reply, const Outgoing &out, bool inSession, bool renewed)
{
    const int status = statusOf(reply);
    if (status == 0 || !refusedRedirect(reply, out.what).isEmpty()) {
        const QString failure = transportFailure(reply, out.what);
        dropReply(reply);
        throw GeneralError(failure);
    }
    if (status < 200 || status > 299) {
        dropReply(reply);
        // Reached by a notification or response, which are not repeated, or by a request whose one
        // renewal is spent.
        if (status == 404 && inSession)
            throw McpHttpError(renewed ? QStringLiteral("The MCP server at %1 ended the session again right after it was renewed").arg(shownUrl())
                                       : QStringLiteral("The MCP server at %1 ended the session").arg(shownUrl()),
                               status);
        throw statusFailure(shownUrl(), out.what, status);
    }
    // Stored before the answer is taken, because reading the answer can settle initialize, and the
    // notification that follows needs the session id.
    if (out.isInitialize)
        acceptSessionId(reply);
    if (out.isRequest && status != 202) {
        takeAnswer(reply, out);
        return;
    }
    // Acknowledged (a request accepted with 202 is answered on the server's own stream).
    if (reply->isFinished())
        reply->deleteLater();
    else
        dropReply(reply);
}

// A server may run without sessions: an empty or absent header leaves m_sessionId unset. An id
// such as "ab c" is refused for its space, since the value is later sent back as a header.
void StreamableHttpTransport::acceptSessionId(QNetworkReply *reply)
{
    const QByteArray session = reply->rawHeader("Mcp-Session-Id");
    if (!session.isEmpty() && (session.size() > maxSessionIdBytes || !isVisibleAscii(session))) {
        dropReply(reply);
        throw GeneralError(QStringLiteral("The MCP server at %1 named a session id that cannot be sent back").arg(shownUrl()));
    }
    m_sessionId = session.isEmpty() ? std::nullopt : std::optional<QByteArray>(session);
}

void StreamableHttpTransport::takeAnswer(QNetworkReply *reply, const Outgoing &out)
{
    // Compared by prefix and in lower case, so "Application/JSON; charset=utf-8" is taken as JSON.
    const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().trimmed().toLower();
    if (type.startsWith("text/event-stream") || type.startsWith("application/json")) {
        adopt(reply, out.id, type.startsWith("text/event-stream"));
        return;
    }
    dropReply(reply);
    throw GeneralError(QStringLiteral("The MCP server at %1 answered %2 with neither JSON nor an event stream (%3)")
                           .arg(shownUrl(), out.what, QString::fromLatin1(type.left(80))));
}

// Registers an accepted reply as the stream for requestId and at once handles what it already
// holds. The record enters m_streams before anything is read, because the read handlers look it up
// by key.
quint64 StreamableHttpTransport::adopt(QNetworkReply *reply, const QString &requestId, bool isEvents)
{
    auto stream = std::make_shared<Stream>();
    stream->key = m_nextStream++;
    stream->requestId = requestId;
    stream->isEvents = isEvents;
    m_streams.emplace(stream->key, stream);
    watch(stream, reply);
    // What arrived with the headers was signalled before anyone listened.
    const quint64 key = stream->key;
    if (reply->bytesAvailable() > 0)
        readStream(key);
    // Reading may have closed the stream or destroyed the transport; the destructor closes its
    // streams too, so `closed` covers both and is tested before the reply or any member is
    // touched.
    if (!stream->closed && reply->isFinished())
        onStreamFinished(key);
    return key;
}

void StreamableHttpTransport::watch(const StreamPtr &stream, QNetworkReply *reply)
{
    stream->reply = reply;
    stream->framer = StreamFramer();
    std::vector<StreamFrame> none;
    stream->framer.push(":\n", none); // whatever the server sends is read as events
    const quint64 key = stream->key;
    QObject::connect(reply, &QNetworkReply::readyRead, this, [this, key] { readStream(key); });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, key] { onStreamFinished(key); });
}

// listeningChanged(true) tells that a stream is registered, not that the server accepted it.
// Retries in between emit nothing; closeStream() emits false at the end.
void StreamableHttpTransport::openListenStream()
{
    if (m_closed || m_listenStream)
        return;
    auto stream = std::make_shared<Stream>();
    stream->key = m_nextStream++;
    stream->listening = true;
    m_streams.emplace(stream->key, stream);
    m_listenStream = stream->key;
    reopenStream(stream->key);
    Q_EMIT listeningChanged(true);
}

// Sends the GET for the listening stream's start and for resuming any event stream. The request is
// built anew, so it carries the session id and version held now, not those of the first attempt.
void StreamableHttpTransport::reopenStream(quint64 key)
{
    const auto it = m_streams.find(key);
    if (it == m_streams.end() || m_closed)
        return;
    const StreamPtr stream = it->second;
    // This usually runs from the callback bound to that timer object, so it is deleted later
    // rather than under the running callback.
    if (stream->timer)
        std::exchange(stream->timer, nullptr)->deleteLater();
    QNetworkRequest request = endpointRequest(true);
    request.setRawHeader("Accept", "text/event-stream");
    if (!stream->lastEventId.isEmpty())
        request.setRawHeader("Last-Event-ID", stream->lastEventId);
    QNetworkReply *reply = sharedNetworkAccess().get(request);
    boundReadBuffer(reply, replyReadBufferBytes);
    reply->setParent(this);
    watch(stream, reply);
}

// Null both for an unknown key and for a stream between two replies, so the callers need one test.
StreamableHttpTransport::StreamPtr StreamableHttpTransport::streamWithReply(quint64 key) const
{
    const auto it = m_streams.find(key);
    return it == m_streams.end() || !it->second->reply ? nullptr : it->second;
}

void StreamableHttpTransport::readStream(quint64 key)
{
    const StreamPtr stream = streamWithReply(key);
    if (!stream)
        return;
    QNetworkReply *reply = stream->reply;
    // JSON is merely collected here and parsed in readRest() once the reply has finished; the size
    // is checked as it grows, not at the end.
    if (!stream->isEvents) {
        stream->body += reply->readAll();
        if (stream->body.size() > StreamFramer::maxDocumentBytes)
            endStream(key, QStringLiteral("The answer of the MCP server at %1 to %2 is larger than %3 MiB")
                               .arg(shownUrl(), stream->requestId)
                               .arg(StreamFramer::maxDocumentBytes / (1024 * 1024)));
        return;
    }
    const int status = statusOf(reply);
    if (status < 200 || status > 299) {
        reply->readAll(); // an error page is no event stream; its status is read at the end
        return;
    }
    std::vector<StreamFrame> frames;
    stream->framer.push(reply->readAll(), frames);
    // False means the stream is closed or the transport destroyed, so nothing here may be touched
    // any more.
    if (!handleFrames(stream, frames))
        return;
    if (stream->framer.overflowed())
        endStream(key, QStringLiteral("The MCP server at %1 sent an event larger than %2 MiB")
                           .arg(shownUrl())
                           .arg(StreamFramer::maxDocumentBytes / (1024 * 1024)));
}

// Returns false when the caller must stop at once. Resume id and delay are saved before
// dispatching, which can end the stream. Empty or negative values do not overwrite, so a fresh
// framer that has seen no id keeps the older resume point.
bool StreamableHttpTransport::handleFrames(const StreamPtr &stream, std::vector<StreamFrame> &frames)
{
    if (!stream->framer.lastEventId().isEmpty())
        stream->lastEventId = stream->framer.lastEventId();
    if (stream->framer.retryMs() >= 0)
        stream->retryMs = stream->framer.retryMs();
    for (const StreamFrame &frame : frames) {
        if (!frame.event.isEmpty() && frame.event != "message")
            continue;
        if (isBlank(frame.data))
            continue; // an event that only sets the resume point
        // Only a real message clears the count; a server that reconnects and sends nothing useful
        // still runs out of retries.
        stream->retries = 0;
        if (!dispatchFrom(stream, frame.data))
            return false;
    }
    return true;
}

bool StreamableHttpTransport::dispatchFrom(const StreamPtr &stream, QByteArrayView message)
{
    QPointer<StreamableHttpTransport> self(this);
    // Lets requestEnded() recognise that a request was settled by the very stream now being read,
    // which must then not be aborted under its reader.
    m_dispatchingStream = stream->key;
    handleLine(message);
    if (!self)
        return false;
    m_dispatchingStream = 0;
    return !stream->closed;
}

// Reads the remainder, detaches the finished reply, then decides by the kind of stream whether to
// retry, fail the request or close.
void StreamableHttpTransport::onStreamFinished(quint64 key)
{
    const StreamPtr stream = streamWithReply(key);
    if (!stream)
        return;
    QNetworkReply *reply = stream->reply;
    const int status = statusOf(reply);
    if (!readRest(stream, reply, status))
        return;
    // Taken while the reply is still attached; below it is handed to deleteLater() and the pointer
    // cleared, so closeStream() will not handle it a second time.
    const QString failure = reply->error() == QNetworkReply::NoError ? QString() : transportFailure(reply, QStringLiteral("the stream"));
    stream->reply = nullptr;
    QObject::disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    if (m_closed)
        closeStream(key);
    else if (stream->listening)
        listenStreamEnded(key, status, failure);
    else
        answerStreamEnded(stream, status, failure);
}

// True means the stream still stands and its end can be judged, even when nothing usable was read:
// a batch that does not parse leaves the request open, and answerStreamEnded() then fails it.
bool StreamableHttpTransport::readRest(const StreamPtr &stream, QNetworkReply *reply, int status)
{
    if (stream->isEvents) {
        if (status < 200 || status > 299)
            return true;
        std::vector<StreamFrame> frames;
        // An event without its closing blank line is not taken, neither its message nor its id:
        // a cut connection is not always reported as one.
        stream->framer.push(reply->readAll(), frames);
        return handleFrames(stream, frames);
    }
    if (reply->error() != QNetworkReply::NoError)
        return true;
    stream->body += reply->readAll();
    const QByteArray trimmedBody = stream->body.trimmed();
    if (trimmedBody.startsWith('[')) {
        // A batch: each of its messages on its own.
        const auto batch = parseJson(trimmedBody);
        if (!batch || !batch->is_array())
            return true;
        for (const Json &item : *batch) {
            // An answer among the items does not stop the loop: requestEnded() leaves the
            // dispatching stream open, so messages after the answer are delivered too.
            if (!dispatchFrom(stream, compactJson(item).toUtf8()))
                return false;
        }
        return true;
    }
    if (stream->body.size() > StreamFramer::maxDocumentBytes)
        return true;
    return dispatchFrom(stream, stream->body);
}

// A 2xx stream that ended, or a connection that failed (status 0), is retried. Any other status,
// 405 included, closes the stream until startSession() opens another.
void StreamableHttpTransport::listenStreamEnded(quint64 key, int status, const QString &failure)
{
    const bool answered = status >= 200 && status <= 299;
    if (status == 405)
        qCDebug(lcStreamable).noquote() << "the MCP server at" << shownUrl() << "offers no stream of its own";
    else if (status != 0 && !answered)
        qCInfo(lcStreamable).noquote() << "the MCP server at" << shownUrl() << "answered its stream with HTTP" << status;
    if (status == 0 || answered)
        retryStream(key, failure.isEmpty() ? QStringLiteral("it ended") : failure);
    else
        closeStream(key);
}

void StreamableHttpTransport::answerStreamEnded(const StreamPtr &stream, int status, const QString &failure)
{
    const quint64 key = stream->key;
    if (stream->requestId.isEmpty()) {
        closeStream(key); // answered, or nobody waits any more
        return;
    }
    const bool answered = status >= 200 && status <= 299;
    const QString id = stream->requestId;
    // Resuming needs an event id to continue from and a session that the server can tie it to. A
    // JSON body has no such point and fails instead.
    if (stream->isEvents && (status == 0 || answered) && !stream->lastEventId.isEmpty() && m_sessionId) {
        retryStream(key, failure.isEmpty() ? QStringLiteral("it ended before the answer") : failure);
        return;
    }
    // The first reply had a 2xx status or acceptReply() would have thrown, so another status here
    // comes from a resuming GET.
    if (!answered && status != 0)
        endStream(key, QStringLiteral("The MCP server at %1 refused to resume the answer to %2 (HTTP %3)").arg(shownUrl(), id).arg(status));
    else if (!stream->isEvents && failure.isEmpty())
        endStream(key, QStringLiteral("The JSON body from the MCP server at %1 holds no answer to %2").arg(shownUrl(), id));
    else
        endStream(key, QStringLiteral("The MCP server at %1 ended its answer to %2 before it came%3")
                           .arg(shownUrl(), id, failure.isEmpty() ? QString() : QStringLiteral(": ") + failure));
}

void StreamableHttpTransport::retryStream(quint64 key, const QString &why)
{
    const auto it = m_streams.find(key);
    if (it == m_streams.end())
        return;
    const StreamPtr stream = it->second;
    if (stream->retries >= maxStreamRetries) {
        if (stream->listening) {
            qCInfo(lcStreamable).noquote() << "the stream of the MCP server at" << shownUrl() << "is given up:" << why;
            closeStream(key);
        } else {
            endStream(key, QStringLiteral("The MCP server at %1 broke off the answer to %2 and it could not be resumed: %3")
                               .arg(shownUrl(), stream->requestId, why));
        }
        return;
    }
    // A delay named by the server is clamped to the allowed range. Without one it doubles: 1000,
    // 2000, 4000 ms for 0, 1, 2 earlier retries, starting over after a message.
    const qint64 wait = stream->retryMs >= 0 ? std::clamp(stream->retryMs, minRetryMs, maxRetryMs) : 1000LL << stream->retries;
    ++stream->retries;
    // The object is the callback's context: deleting it, here or in closeStream(), cancels the
    // pending reconnection.
    delete std::exchange(stream->timer, new QObject(this));
    settings().clock->callAfter(std::chrono::milliseconds(wait), stream->timer, [this, key] { reopenStream(key); });
}

// Closes a stream and fails the request it carried. The id is taken out first, as closing erases
// the record, and failRequest() comes last with the stream already gone.
void StreamableHttpTransport::endStream(quint64 key, const QString &failure)
{
    const auto it = m_streams.find(key);
    if (it == m_streams.end())
        return;
    const QString id = std::exchange(it->second->requestId, QString());
    closeStream(key);
    if (!id.isEmpty())
        failRequest(id, std::make_exception_ptr(GeneralError(failure)));
}

// Unknown keys are ignored, so closing twice does no harm. The local pointer keeps the record
// alive after the erase, and the reply is disconnected before the abort so that its finished
// signal does not re-enter onStreamFinished().
void StreamableHttpTransport::closeStream(quint64 key)
{
    const auto it = m_streams.find(key);
    if (it == m_streams.end())
        return;
    const StreamPtr stream = it->second;
    m_streams.erase(it);
    stream->closed = true;
    delete std::exchange(stream->timer, nullptr);
    if (QNetworkReply *reply = stream->reply) {
        stream->reply = nullptr;
        QObject::disconnect(reply, nullptr, this, nullptr);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
    if (key == m_listenStream) {
        // Reset before the signal, so a slot that opens a new listening stream is not turned away.
        m_listenStream = 0;
        Q_EMIT listeningChanged(false);
    }
}

void StreamableHttpTransport::closeAllStreams()
{
    // Takes the first entry afresh each time, because closeStream() erases from the map.
    while (!m_streams.empty())
        closeStream(m_streams.begin()->first);
}

// Releases the stream of a settled request. Clearing requestId makes a later end of the stream
// count as normal instead of as a lost answer.
void StreamableHttpTransport::requestEnded(const QString &id, bool answered)
{
    for (const auto &[key, stream] : m_streams) {
        if (stream->listening || stream->requestId != id)
            continue;
        stream->requestId.clear();
        const quint64 streamKey = key;
        // Settled by what this stream carried (its answer, or one we could not use): the server
        // ends it by itself.
        if (answered || key == m_dispatchingStream) {
            // The grace starts once. A stream that ends by itself earlier is closed by
            // answerStreamEnded(), which deletes this timer.
            if (!stream->timer) {
                stream->timer = new QObject(this);
                settings().clock->callAfter(answeredStreamGrace, stream->timer, [this, streamKey] { closeStream(streamKey); });
            }
            return;
        }
        // Timed out or stopped: the connection goes (McpClient tells the server nobody waits).
        closeStream(streamKey);
        // The loop must stop here: closeStream() has erased the entry it stands on.
        return;
    }
}

QCoro::Task<> StreamableHttpTransport::disconnect()
{
    if (m_closed)
        co_return;
    // Set before anything is aborted, so a sendMessage() woken by its reply's end reports the
    // disconnect and not a network failure.
    m_closed = true;
    closeAllStreams();
    closeStatusUpdates();
    failPendingRequests(std::make_exception_ptr(BadStateError(QStringLiteral("The MCP server was disconnected"))));
    // Requests still going out see the closed transport and drop their replies.
    for (QNetworkReply *reply : findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly)) {
        if (!reply->isFinished())
            reply->abort();
    }
    if (!m_sessionId)
        co_return;
    // The server may keep state for the session: say goodbye, but do not wait on it for long.
    QNetworkReply *reply = sharedNetworkAccess().deleteResource(endpointRequest(true));
    reply->setParent(this);
    m_sessionId.reset();
    QPointer<QNetworkReply> guard(reply);
    if (!reply->isFinished()) {
        FirstOf done;
        done.signal(reply, &QNetworkReply::finished).signal(reply, &QObject::destroyed).timeLimit(*settings().clock, deleteLimit);
        co_await done.wait();
    }
    // The transport may have been destroyed during the wait, taking the reply along, so from here
    // on only the guard is used and no member.
    if (guard) {
        if (!guard->isFinished())
            guard->abort();
        guard->deleteLater();
    }
}

} // namespace tessary::mcp
