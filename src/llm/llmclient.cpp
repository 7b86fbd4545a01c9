#include "llmclient.h"

#include "claudeclient.h"
#include "deepseekclient.h"
#include "grokclient.h"
#include "ollamaclient.h"
#include "openaiclient.h"
#include "modelcall.h"
#include "replytext.h"
#include "replywatch.h"
#include "streamreader.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tessary {

Q_LOGGING_CATEGORY(lcLlm, "tessary.llm")

namespace {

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

// The memory the text of a record takes: what a reader assembling the reply keeps of it.
qint64 heldBytes(const LlmResponse &record)
{
    const auto size = [](const std::optional<QString> &text) { return text ? text->size() : 0; };
    qint64 characters = 0;
    if (!record.choices)
        return 0;
    for (const LlmChoice &choice : *record.choices) {
        characters += size(choice.reasoning) + size(choice.reasoningSignature) + size(choice.redactedReasoning);
        for (const ToolCallPiece &piece : choice.toolCallPieces)
            characters += size(piece.id) + size(piece.name) + piece.arguments.size();
        if (!choice.message)
            continue;
        const ChatMessage &message = *choice.message;
        characters += size(message.content) + size(message.name);
        if (message.toolCalls) {
            for (const ToolCall &call : *message.toolCalls) {
                if (call.function)
                    characters += size(call.function->name) + size(call.function->arguments);
            }
        }
    }
    return characters * qint64(sizeof(QChar));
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
    switch (m_provider) {
    case LLMProvider::claude:
        return {{QStringLiteral("x-api-key"), key},
                {QStringLiteral("anthropic-version"), QStringLiteral("2023-06-01")},
                {QStringLiteral("content-type"), QStringLiteral("application/json")}};
    case LLMProvider::ollama: {
        HeaderList headers{{QStringLiteral("content-type"), QStringLiteral("application/json")},
                           {QStringLiteral("accept"), QStringLiteral("application/json")}};
        // A local server wants no key; one behind a gateway that asks for one gets it.
        if (m_apiKey && !m_apiKey->isEmpty())
            headers.append({QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *m_apiKey});
        return headers;
    }
    case LLMProvider::openai:
    case LLMProvider::deepseek:
    case LLMProvider::grok:
        break;
    }
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + key}};
}

QString LlmClient::endpointPath() const
{
    switch (m_provider) {
    case LLMProvider::claude:
        return QStringLiteral("/v1/messages");
    case LLMProvider::ollama:
        return QStringLiteral("/api/chat");
    case LLMProvider::openai:
    case LLMProvider::deepseek:
    case LLMProvider::grok:
        break;
    }
    return QStringLiteral("/v1/chat/completions");
}

QUrl LlmClient::endpointUrl() const
{
    return requestUrl(m_baseUrl, endpointPath());
}

HeaderList LlmClient::callHeaders() const
{
    HeaderList headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    setHeaders(headers, requestHeaders());
    setHeaders(headers, m_headers);
    return headers;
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

CallTarget LlmClient::target(const LlmRequest &request, CancellationToken token, CallLimits limits, int transportStatus) const
{
    CallTarget target;
    try {
        target.request = QNetworkRequest(endpointUrl());
        for (const auto &[name, value] : callHeaders()) {
            // A value holding a line break would write headers of its own (a key pasted with one).
            if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) || value.contains(QChar(0))
                || name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')) || name.contains(QChar(0)))
                throw GeneralError(QStringLiteral("Invalid header value for ") + name);
            target.request.setRawHeader(name.toUtf8(), value.toUtf8());
        }
        target.body = compactJson(buildRequestBody(request)).toUtf8();
    } catch (...) {
        throw LLMException(QStringLiteral("unknown_error"), 500, errorText(std::current_exception()));
    }
    target.token = std::move(token);
    target.limits = limits;
    target.transportStatus = transportStatus;
    return target;
}

QCoro::Task<LlmResponse> LlmClient::doComplete(std::shared_ptr<LlmClient> self, LlmRequest request,
                                               CancellationToken token, CallLimits limits)
{
    token.throwIfCancelled();
    CallTarget target = self->target(request, token, limits, 400);
    target.boundReadAhead = false;
    OpenedCall call = co_await openModelCall(std::move(target));
    QNetworkReply *const http = call.reply.get();
    // A named wrapper: one made inside each awaiting expression did not survive its wait.
    auto replyIo = qCoro(http);
    // The body is taken as it arrives, so that one that never ends is refused at the limit
    // instead of growing in memory.
    QByteArray body;
    while (!http->isFinished() || http->bytesAvailable() > 0) {
        if (http->bytesAvailable() == 0)
            co_await replyIo.waitForReadyRead(std::chrono::milliseconds(-1));
        token.throwIfCancelled();
        const QByteArray bytes = http->readAll();
        if (!bytes.isEmpty())
            call.watch->noteProgress(); // every byte is part of the one document
        body += bytes;
        if (body.size() > maxWholeBodyBytes)
            throw LLMException(QStringLiteral("unknown_error"), 500,
                               QStringLiteral("the reply is larger than %1 MiB").arg(maxWholeBodyBytes / (1024 * 1024)));
    }
    if (const auto failure = transportFailure(*http, *call.watch))
        throw LLMException(QStringLiteral("network_error"), 400, *failure);
    try {
        const QString text = replytext::decodeBody(body, http->rawHeader("content-type"));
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
        json = parseJson(replytext::withLoneSurrogatesReplaced(data));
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
    OpenedCall call = co_await openModelCall(self->target(request, token, limits, 500));
    QNetworkReply *const http = call.reply.get();
    ReplyWatch &watch = *call.watch;
    // A named wrapper: one made inside each awaiting expression did not survive its wait.
    auto replyIo = qCoro(http);

    StreamReader reader(*self);
    std::vector<LlmResponse> records;
    int recordsSincePass = 0;
    qint64 held = 0;
    qint64 withoutRecord = 0;
    bool restAllowed = false;
    for (;;) {
        const QByteArray bytes = http->readAll();
        withoutRecord += bytes.size();
        const bool ended = bytes.isEmpty() && http->isFinished();
        if (ended && !(reader.isComplete() && watch.endedQuietly())) {
            if (const auto failure = transportFailure(*http, watch))
                throw LLMException(QStringLiteral("network_error"), 500, *failure);
        }
        // A large read is taken a slice at a time, so that only a few records live at once: each
        // is handed on and freed before the next ones are made.
        qsizetype at = 0;
        do {
            // The records before a frame that fails the stream are still delivered.
            std::exception_ptr failure;
            const qint64 progressBefore = reader.progress();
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
            if (reader.progress() != progressBefore)
                watch.noteProgress();
            // What is left of this read still counts: a record early in a large read does not
            // excuse the rest of it.
            if (!records.empty())
                withoutRecord = bytes.size() - at;
            else if (withoutRecord > limits.maxBytesWithoutRecord && !reader.isComplete())
                throw LLMException(QStringLiteral("unknown_error"), 500,
                                   QStringLiteral("the service sent %1 MiB holding no part of an answer")
                                       .arg(limits.maxBytesWithoutRecord / (1024 * 1024)));
            for (LlmResponse &record : records) {
                held += heldBytes(record);
                if (held > limits.maxReplyBytes) {
                    throw LLMException(QStringLiteral("unknown_error"), 500,
                                       QStringLiteral("the reply grew beyond %1 MiB; the rest was not read")
                                           .arg(limits.maxReplyBytes / (1024 * 1024)));
                }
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
            // The rest of the body (nothing after the end is read) may take a moment to arrive, so
            // that the connection can serve the next call; then the reply is closed.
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
        if (reader.isComplete() && !restAllowed) {
            watch.allowRest(endGrace); // what may follow a finished reply (its usage, "[DONE]")
            restAllowed = true;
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
