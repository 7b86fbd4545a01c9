#include "llmclient.h"

#include "claudeclient.h"
#include "deepseekclient.h"
#include "grokclient.h"
#include "ollamaclient.h"
#include "openaiclient.h"
#include "replyawaiter.h"
#include "streamreader.h"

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

QUrl requestUrl(const QString &text)
{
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

// A stream that ended without its whole reply: the request could not be made, or the
// connection failed or broke.
LLMException streamFailure(const HttpStream &stream)
{
    if (stream.error() == HttpStream::Error::InvalidRequest)
        return LLMException(QStringLiteral("unknown_error"), 500, stream.errorString());
    return LLMException(QStringLiteral("network_error"), 500, stream.errorString());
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
    , m_http(std::make_unique<QNetworkAccessManager>())
{
}

LlmClient::~LlmClient()
{
    // The last owner may let go inside one of a reply's signals (a stream that ends on the reply's
    // "finished"); deleting the manager, and with it that reply, must wait for the event loop.
    m_http.release()->deleteLater();
}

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

QCoro::Task<LlmResponse> LlmClient::complete(LlmRequest request, CancellationToken token)
{
    return doComplete(shared_from_this(), std::move(request), std::move(token));
}

QCoro::AsyncGenerator<LlmResponse> LlmClient::streamComplete(LlmRequest request, CancellationToken token)
{
    return doStream(shared_from_this(), std::move(request), std::move(token));
}

std::unique_ptr<QNetworkReply, ReplyDeleter> LlmClient::post(const LlmRequest &request, const HeaderList &headers) const
{
    QNetworkRequest httpRequest(requestUrl(m_baseUrl + endpointPath()));
    for (const auto &[name, value] : headers)
        httpRequest.setRawHeader(name.toUtf8(), value.toUtf8());
    const QByteArray body = compactJson(buildRequestBody(request)).toUtf8();
    return std::unique_ptr<QNetworkReply, ReplyDeleter>(m_http->post(httpRequest, body));
}

std::unique_ptr<HttpStream, HttpStreamDeleter> LlmClient::openStream(const LlmRequest &request, const HeaderList &headers) const
{
    HttpStreamRequest httpRequest;
    httpRequest.url = requestUrl(m_baseUrl + endpointPath());
    for (const auto &[name, value] : headers)
        httpRequest.headers.append({name.toUtf8(), value.toUtf8()});
    httpRequest.body = compactJson(buildRequestBody(request)).toUtf8();
    return std::unique_ptr<HttpStream, HttpStreamDeleter>(new HttpStream(std::move(httpRequest)));
}

QCoro::Task<LlmResponse> LlmClient::doComplete(std::shared_ptr<LlmClient> self, LlmRequest request,
                                               CancellationToken token)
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
    token.onCancel(http, [http] { http->abort(); });
    while (!http->isFinished())
        co_await ReplyActivity(http, true);
    token.throwIfCancelled();
    if (isTransportFailure(*reply))
        throw LLMException(QStringLiteral("network_error"), 400, reply->errorString());
    try {
        const QString text = decodeBody(reply->readAll(), reply->rawHeader("content-type"));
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

std::optional<LlmResponse> LlmClient::readStreamFrame(const StreamFrame &frame) const
{
    const auto json = parseJson(frame.data);
    if (!json || !json->is_object())
        return std::nullopt;
    return parseStreamChunk(*json);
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
                                                       CancellationToken token)
{
    token.throwIfCancelled();
    std::unique_ptr<HttpStream, HttpStreamDeleter> http;
    try {
        HeaderList headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
        setHeaders(headers, self->requestHeaders());
        setHeaders(headers, self->m_headers);
        http = self->openStream(request, headers);
    } catch (...) {
        throw LLMException(QStringLiteral("unknown_error"), 500, errorText(std::current_exception()));
    }
    HttpStream *const stream = http.get();
    token.onCancel(stream, [stream] { stream->abort(); });

    while (!stream->hasHead() && !stream->isFinished()) {
        co_await stream->activity(true);
        token.throwIfCancelled();
    }
    if (!stream->hasHead())
        throw streamFailure(*stream);

    if (const int status = stream->status(); status >= 400) {
        // The provider explains itself in the body: read enough of it for the message.
        while (!stream->isFinished() && stream->bytesAvailable() < maxErrorBodyBytes) {
            co_await stream->activity(true);
            token.throwIfCancelled();
        }
        const QByteArray body = stream->read(maxErrorBodyBytes);
        QString details = QStringLiteral("HTTP %1").arg(status);
        if (const auto message = errorMessageOf(body))
            details += QStringLiteral(": ") + *message;
        else if (const QString phrase = QString::fromUtf8(stream->reasonPhrase()).trimmed(); !phrase.isEmpty())
            details += QStringLiteral(": ") + phrase;
        throw LLMException(QStringLiteral("http_error"), status, details);
    }

    StreamReader reader(*self);
    std::vector<LlmResponse> records;
    for (;;) {
        const QByteArray bytes = stream->readAll();
        const bool ended = bytes.isEmpty() && stream->isFinished();
        if (ended && stream->error() != HttpStream::Error::None)
            throw streamFailure(*stream);
        // A large read is taken a slice at a time, so that only a few records live at once: each
        // is handed on and freed before the next ones are made, and their memory stays in the
        // allocator's fast caches instead of a thousand records' worth going round its slow path.
        qsizetype at = 0;
        do {
            if (ended) {
                reader.finish(records);
            } else {
                const qsizetype size = std::min(streamSliceBytes, bytes.size() - at);
                reader.push(QByteArrayView(bytes).sliced(at, size), records);
                at += size;
            }
            for (LlmResponse &record : records) {
                co_yield record;
                token.throwIfCancelled();
            }
            records.clear();
        } while (at < bytes.size() && !reader.isDone());
        if (ended || reader.isDone())
            co_return;
        if (stream->bytesAvailable() == 0 && !stream->isFinished()) {
            co_await stream->activity();
            token.throwIfCancelled();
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
