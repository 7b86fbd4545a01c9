#include "llmclient.h"

#include "claudeclient.h"
#include "deepseekclient.h"
#include "grokclient.h"
#include "ollamaclient.h"
#include "openaiclient.h"
#include "replywatch.h"
#include "streamreader.h"

#include "base/networkaccess.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

namespace tessary {

Q_LOGGING_CATEGORY(lcLlm, "tessary.llm")

namespace {

// An error reply is read for its message from at most this much of its body.
constexpr qsizetype maxErrorBodyBytes = 64 * 1024;
constexpr qsizetype streamSliceBytes = 8 * 1024;
// A whole reply is one document: it may not grow beyond what the stream framer holds.
constexpr qsizetype maxWholeBodyBytes = StreamFramer::maxDocumentBytes;
// After a stream's end marker, how long the rest of the body may take to arrive (so that its
// connection can serve the next call) before the reply is closed.
constexpr std::chrono::milliseconds endGrace{1000};
// A generator hands each record to its reader by resuming it on the same stack, and the reader
// resumes the generator the same way: records that arrived together nest deeper with each one
// until the generator waits. After this many it waits for the event loop once, which unwinds the
// stack (a burst of small events overflowed it) and lets the window draw during a long burst.
constexpr int recordsPerEventLoopPass = 64;

void setHeader(HeaderList &headers, const QString &name, const QString &value)
{
    headers.removeIf([&](const auto &entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

void setHeaders(HeaderList &headers, const HeaderList &more)
{
    for (const auto &[name, value] : more)
        setHeader(headers, name, value);
}

QUrl requestUrl(const QString &base, const QString &path)
{
    QString trimmedBase = base;
    while (trimmedBase.endsWith(QLatin1Char('/')))
        trimmedBase.chop(1);
    const QString text = trimmedBase + path;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        throw GeneralError(QStringLiteral("Invalid URL: ") + text);
    return url;
}

// A failure of the connection itself (refused, unreachable, dropped), as opposed to an HTTP
// status the server chose, which Qt reports with the same error property.
bool isTransportFailure(const QNetworkReply &reply)
{
    const auto error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    if ((error >= 1 && error < 200) || error == QNetworkReply::ProtocolFailure)
        return true;
    return !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// The failure of a reply that ended without a usable answer: a time limit passed, a redirect
// to another origin refused, or the connection failed; none when the reply ended well.
std::optional<QString> transportFailure(const QNetworkReply &reply, const ReplyWatch &watch)
{
    if (const auto &expired = watch.expired())
        return *expired;
    if (reply.error() == QNetworkReply::InsecureRedirectError) {
        const QUrl target = QUrl::fromEncoded(reply.rawHeader("location"));
        return QStringLiteral("the service redirected to another host (%1); not followed")
            .arg(reply.url().resolved(target).toString());
    }
    if (isTransportFailure(reply))
        return reply.errorString();
    return std::nullopt;
}

// A 2xx reply must be JSON or an event stream; a captive portal's page or a website given as
// the base URL is not a model's answer. A reply without a type is given the benefit of the doubt.
void requireModelContentType(const QNetworkReply &reply)
{
    const QByteArray contentType = reply.rawHeader("content-type").trimmed().toLower();
    const QByteArray mediaType = contentType.left(contentType.indexOf(';')).trimmed();
    if (mediaType.isEmpty() || mediaType.contains("json") || mediaType == "text/event-stream")
        return;
    throw LLMException(QStringLiteral("unknown_error"), 500,
                       QStringLiteral("the service answered with %1, not a model reply — check the URL")
                           .arg(QString::fromLatin1(mediaType)));
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The "\uXXXX" escape at `at`, if there is one.
std::optional<uint> escapeAt(const QByteArray &text, qsizetype at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    for (qsizetype i = at + 2; i < at + 6; ++i) {
        if (!isHex(text[i]))
            return std::nullopt;
    }
    return text.mid(at + 2, 4).toUInt(nullptr, 16);
}

// JSON text whose escapes of unpaired UTF-16 surrogates ("\ud800" alone) are replaced by the
// escape of U+FFFD, which is how a text decoder reads such a unit; the JSON parser refuses them.
QByteArray withLoneSurrogatesReplaced(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype at = 0; at < text.size();) {
        if (text[at] != '\\' || at + 1 >= text.size()) {
            out.append(text[at++]);
            continue;
        }
        const auto unit = escapeAt(text, at);
        if (!unit) {
            out.append(text.mid(at, 2)); // any other escape, "\\" included, stays as it is
            at += 2;
            continue;
        }
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (const auto next = escapeAt(text, at + 6); next && *next >= 0xDC00 && *next <= 0xDFFF) {
                out.append(text.mid(at, 12));
                at += 12;
                continue;
            }
        }
        if (*unit >= 0xD800 && *unit <= 0xDFFF)
            out.append("\\ufffd");
        else
            out.append(text.mid(at, 6));
        at += 6;
    }
    return out;
}

int statusOf(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The charset named by a Content-Type value, if any.
QByteArray charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (trimmed.toLower().startsWith("charset=")) {
            QByteArray value = trimmed.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    const QByteArray name = charset.isEmpty() ? QByteArray("utf-8") : charset;
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid())
        throw GeneralError(QStringLiteral("Unsupported charset: ") + QString::fromLatin1(charset));
    QString text = decoder(body);
    if (decoder.hasError())
        throw GeneralError(QStringLiteral("FormatException: the reply is not valid ") + QString::fromLatin1(name));
    return text;
}

} // namespace

LlmClient::LlmClient(LLMProvider provider, std::optional<QString> apiKey, QString baseUrl, std::optional<QString> model,
                     HeaderList headers)
    : m_provider(provider)
    , m_apiKey(std::move(apiKey))
    , m_baseUrl(std::move(baseUrl))
    , m_model(std::move(model))
    , m_headers(std::move(headers))
{
}

LlmClient::~LlmClient() = default;

HeaderList LlmClient::requestHeaders() const
{
    const QString key = m_apiKey.value_or(QStringLiteral("null"));
    if (m_baseUrl.contains(QLatin1String(anthropicDomain))) {
        return {{QStringLiteral("x-api-key"), key},
                {QStringLiteral("anthropic-version"), QStringLiteral("2023-06-01")},
                {QStringLiteral("content-type"), QStringLiteral("application/json")}};
    }
    if (m_baseUrl.contains(QLatin1String(ollamaDefaultAddress))) {
        return {{QStringLiteral("content-type"), QStringLiteral("application/json")},
                {QStringLiteral("accept"), QStringLiteral("application/json")}};
    }
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + key}};
}

QString LlmClient::endpointPath() const
{
    if (m_baseUrl.contains(QLatin1String(anthropicDomain)))
        return QStringLiteral("/v1/messages");
    if (m_baseUrl.contains(QLatin1String(ollamaDefaultAddress)))
        return QStringLiteral("/api/chat");
    return QStringLiteral("/v1/chat/completions");
}

QUrl LlmClient::endpointUrl() const
{
    return requestUrl(m_baseUrl, endpointPath());
}

QCoro::Task<LlmResponse> LlmClient::complete(LlmRequest request, CancellationToken token, CallLimits limits)
{
    return doComplete(shared_from_this(), std::move(request), std::move(token), limits);
}

QCoro::AsyncGenerator<LlmResponse> LlmClient::streamComplete(LlmRequest request, CancellationToken token,
                                                             CallLimits limits)
{
    return doStream(shared_from_this(), std::move(request), std::move(token), limits);
}

std::unique_ptr<QNetworkReply, ReplyDeleter> LlmClient::post(const LlmRequest &request, const HeaderList &headers) const
{
    QNetworkRequest httpRequest(endpointUrl());
    for (const auto &[name, value] : headers) {
        // A value holding a line break would write headers of its own (a key pasted with one).
        if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) || value.contains(QChar(0))
            || name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')) || name.contains(QChar(0)))
            throw GeneralError(QStringLiteral("Invalid header value for ") + name);
        httpRequest.setRawHeader(name.toUtf8(), value.toUtf8());
    }
    httpRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    const QByteArray body = compactJson(buildRequestBody(request)).toUtf8();
    return std::unique_ptr<QNetworkReply, ReplyDeleter>(sharedNetworkAccess().post(httpRequest, body));
}

QCoro::Task<LlmResponse> LlmClient::doComplete(std::shared_ptr<LlmClient> self, LlmRequest request,
                                               CancellationToken token, CallLimits limits)
{
    token.throwIfCancelled();
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    try {
        HeaderList headers = self->requestHeaders();
        setHeaders(headers, self->m_headers);
        setHeader(headers, QStringLiteral("content-type"), QStringLiteral("application/json"));
        reply = self->post(request, headers);
    } catch (...) {
        throw LLMException(QStringLiteral("unknown_error"), 500, errorText(std::current_exception()));
    }
    QNetworkReply *const http = reply.get();
    // A named wrapper: one made inside each awaiting expression did not survive its wait.
    auto replyIo = qCoro(http);
    ReplyWatch watch(http, limits);
    token.onCancel(http, [http] { http->abort(); });
    // The body is taken as it arrives, so that one that never ends is refused at the limit
    // instead of growing in memory.
    QByteArray body;
    while (!http->isFinished() || http->bytesAvailable() > 0) {
        if (http->bytesAvailable() == 0)
            co_await replyIo.waitForReadyRead(std::chrono::milliseconds(-1));
        token.throwIfCancelled();
        body += http->readAll();
        if (body.size() > maxWholeBodyBytes)
            throw LLMException(QStringLiteral("unknown_error"), 500,
                               QStringLiteral("the reply is larger than %1 MiB").arg(maxWholeBodyBytes / (1024 * 1024)));
    }
    if (const auto failure = transportFailure(*http, watch))
        throw LLMException(QStringLiteral("network_error"), 400, *failure);
    if (const int status = statusOf(*http); status >= 200 && status < 300)
        requireModelContentType(*http);
    try {
        const QString text = decodeBody(body, http->rawHeader("content-type"));
        const auto json = parseJson(text.toUtf8());
        if (!json)
            throw GeneralError(QStringLiteral("FormatException: the reply is not JSON"));
        if (!json->is_object())
            throw GeneralError(QStringLiteral("the reply is a JSON %1, not an object").arg(QLatin1String(json->type_name())));
        co_return self->parseResponse(*json);
    } catch (...) {
        throw LLMException(QStringLiteral("unknown_error"), 500, errorText(std::current_exception()));
    }
}

StreamFrameReading LlmClient::readStreamFrame(const StreamFrame &frame) const
{
    const Json json = readFrameJson(frame.data);
    StreamFrameReading reading;
    const auto choices = json.find("choices");
    if (choices != json.end() && choices->is_array()) {
        // A chunk without choices carries content-filter results or the token usage, no text.
        if (choices->empty())
            return reading;
        for (const auto &choice : *choices) {
            if (const auto reason = choice.find("finish_reason"); choice.is_object() && reason != choice.end() && !reason->is_null())
                reading.endsReply = true;
        }
    }
    reading.record = parseStreamChunk(json);
    return reading;
}

Json LlmClient::readFrameJson(const QByteArray &data)
{
    auto json = parseJson(data);
    if (!json && data.contains("\\u"))
        json = parseJson(withLoneSurrogatesReplaced(data));
    if (!json || !json->is_object()) {
        throw LLMException(QStringLiteral("unknown_error"), 500,
                           QStringLiteral("the service sent an event that is not a JSON object: ")
                               + QString::fromUtf8(data).left(200));
    }
    return std::move(*json);
}

std::optional<QString> LlmClient::errorMessageOf(const QByteArray &body)
{
    const auto json = parseJson(body);
    if (!json || !json->is_object())
        return std::nullopt;
    const auto error = json->find("error");
    if (error != json->end()) {
        if (error->is_string())
            return toQString(error->get<std::string>());
        if (error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && !message->is_null())
                return textForm(*message);
        }
    }
    const auto message = json->find("message");
    if (message != json->end() && message->is_string())
        return toQString(message->get<std::string>());
    return std::nullopt;
}

QCoro::AsyncGenerator<LlmResponse> LlmClient::doStream(std::shared_ptr<LlmClient> self, LlmRequest request,
                                                       CancellationToken token, CallLimits limits)
{
    token.throwIfCancelled();
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    try {
        HeaderList headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
        setHeaders(headers, self->requestHeaders());
        setHeaders(headers, self->m_headers);
        reply = self->post(request, headers);
    } catch (...) {
        throw LLMException(QStringLiteral("unknown_error"), 500, errorText(std::current_exception()));
    }
    QNetworkReply *const http = reply.get();
    // A named wrapper: one made inside each awaiting expression did not survive its wait.
    auto replyIo = qCoro(http);
    ReplyWatch watch(http, limits);
    token.onCancel(http, [http] { http->abort(); });

    while (http->bytesAvailable() == 0 && !http->isFinished()) {
        co_await replyIo.waitForReadyRead(std::chrono::milliseconds(-1));
        token.throwIfCancelled();
    }
    if (http->isFinished() && http->bytesAvailable() == 0) {
        if (const auto failure = transportFailure(*http, watch))
            throw LLMException(QStringLiteral("network_error"), 500, *failure);
    }

    if (const int status = statusOf(*http); status >= 400) {
        // The provider explains itself in the body: read enough of it for the message. What has
        // arrived is taken before each wait, as the wait returns at once while bytes are buffered.
        QByteArray body;
        for (;;) {
            body += http->read(maxErrorBodyBytes - body.size());
            if (body.size() >= maxErrorBodyBytes || (http->isFinished() && http->bytesAvailable() == 0))
                break;
            co_await replyIo.waitForReadyRead(std::chrono::milliseconds(-1));
            token.throwIfCancelled();
        }
        QString details = QStringLiteral("HTTP %1").arg(status);
        if (const auto message = errorMessageOf(body))
            details += QStringLiteral(": ") + *message;
        else if (const QString phrase = http->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
                 !phrase.isEmpty())
            details += QStringLiteral(": ") + phrase;
        throw LLMException(QStringLiteral("http_error"), status, details);
    }
    requireModelContentType(*http);

    StreamReader reader(*self);
    std::vector<LlmResponse> records;
    int recordsSincePass = 0;
    for (;;) {
        const QByteArray bytes = http->readAll();
        const bool ended = bytes.isEmpty() && http->isFinished();
        if (ended) {
            if (const auto failure = transportFailure(*http, watch))
                throw LLMException(QStringLiteral("network_error"), 500, *failure);
        }
        // A large read is taken a slice at a time, so that only a few records live at once: each
        // is handed on and freed before the next ones are made.
        qsizetype at = 0;
        do {
            // The records before a frame that fails the stream are still delivered.
            std::exception_ptr failure;
            try {
                if (ended) {
                    reader.finish(records);
                } else {
                    const qsizetype size = std::min(streamSliceBytes, bytes.size() - at);
                    reader.push(QByteArrayView(bytes).sliced(at, size), records);
                    at += size;
                }
            } catch (...) {
                failure = std::current_exception();
            }
            for (LlmResponse &record : records) {
                if (++recordsSincePass > recordsPerEventLoopPass) {
                    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                    token.throwIfCancelled();
                    recordsSincePass = 1;
                }
                co_yield record;
                token.throwIfCancelled();
            }
            records.clear();
            if (failure)
                std::rethrow_exception(failure);
        } while (at < bytes.size() && !reader.isDone());
        if (reader.isDone() && !ended && !http->isFinished()) {
            // The rest of the body (nothing after the end marker is read) may take a moment to
            // arrive, so that the connection can serve the next call; then the reply is closed.
            limits.clock->callAfter(endGrace, http, [http] {
                if (!http->isFinished())
                    http->abort();
            });
            while (!http->isFinished()) {
                http->skip(http->bytesAvailable());
                co_await replyIo.waitForReadyRead(std::chrono::milliseconds(-1));
                token.throwIfCancelled();
            }
        }
        if (ended || reader.isDone()) {
            if (!reader.isComplete())
                throw LLMException(QStringLiteral("network_error"), 500, QStringLiteral("the reply was cut off"));
            co_return;
        }
        if (http->bytesAvailable() == 0 && !http->isFinished()) {
            co_await replyIo.waitForReadyRead(std::chrono::milliseconds(-1));
            token.throwIfCancelled();
            recordsSincePass = 0;
        }
    }
}

std::shared_ptr<LlmClient> createLlmClient(std::optional<QString> apiKey, std::optional<QString> url,
                                           std::optional<QString> model, LLMProvider provider)
{
    HeaderList extra = providerExtraHeaders(provider);
    const QString baseUrl = url && !url->isEmpty() ? *url : defaultBaseUrl(provider);
    HeaderList headers;
    if (provider == LLMProvider::openai) {
        headers = {{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                   {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + apiKey.value_or(QStringLiteral("null"))}};
        setHeaders(headers, extra);
    } else {
        headers = extra;
    }
    switch (provider) {
    case LLMProvider::openai:
        return std::make_shared<OpenAiClient>(std::move(apiKey), baseUrl, std::move(model), std::move(headers));
    case LLMProvider::claude:
        return std::make_shared<ClaudeClient>(std::move(apiKey), baseUrl, std::move(model), std::move(headers));
    case LLMProvider::deepseek:
        return std::make_shared<DeepSeekClient>(std::move(apiKey), baseUrl, std::move(model), std::move(headers));
    case LLMProvider::ollama:
        return std::make_shared<OllamaClient>(std::move(apiKey), baseUrl, std::move(model), std::move(headers));
    case LLMProvider::grok:
        return std::make_shared<GrokClient>(std::move(apiKey), baseUrl, std::move(model), std::move(headers));
    }
    Q_UNREACHABLE();
}

std::shared_ptr<LlmClient> createLlmClient(const LlmConfig &config)
{
    const auto provider = config.provider ? providerFromName(*config.provider) : std::nullopt;
    if (!provider)
        return nullptr;
    auto client = createLlmClient(config.apiKey, config.url, config.model, *provider);
    client->m_config = config;
    return client;
}

} // namespace tessary
