#pragma once

// A callable model endpoint. `createLlmClient` makes the client of a provider; `complete` asks
// for one whole reply, `streamComplete` reads the reply as it arrives. The five provider classes
// differ in their request bodies and reply readings (the virtual operations); the provider also
// decides the path and the authentication headers, whatever the base URL.
//
// Streaming, as the chat turn uses it:
//
//     auto stream = client->streamComplete(request, token);
//     for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it)
//         reply = (*it).isDelta ? reply + content(*it) : content(*it);
//
// The stream ends at the provider's end of reply; it fails with LLMException (transport
// failure, a time limit passed or a reply cut off before its end: "network_error" 500; a status
// outside 2xx: "http_error" with the status, details "HTTP <status>: <provider's message>"; a
// provider error event inside the stream: "provider_error"; a reply that is not a model's or
// grows beyond CallLimits::maxReplyBytes: "unknown_error" 500) and with CancelledError once `token` is cancelled. Cancelling aborts the
// HTTP request at once, even while the caller is waiting for the next record; dropping the
// stream object does the same. Every call goes through the application's one HTTP client
// (sharedNetworkAccess), so calls to one service share their connections.

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/json.h"
#include "llmconfig.h"
#include "llmprovider.h"
#include "llmrequest.h"
#include "llmresponse.h"
#include "streamframer.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

using HeaderList = QList<QPair<QString, QString>>;
struct CallTarget;

// How long a model call may take, measured on `clock`, and how much its reply may hold.
struct CallLimits
{
    Clock *clock = &Clock::system();
    // For the connection to be made and the answer's head (status and headers) to arrive.
    std::chrono::milliseconds connectTimeout{30'000};
    // For the next part of the answer: an event, a JSON line or a piece of a document. Bytes that
    // complete none (keep-alive comments, a line dribbled a byte at a time) do not count.
    std::chrono::milliseconds idleTimeout{120'000};
    // For the whole call. Reasoning models may send only keep-alive events for minutes.
    std::chrono::milliseconds totalTimeout{30 * 60'000};
    // What the records of one streamed reply may carry in all (text, names, tool-call arguments),
    // counted as the memory their text takes.
    qint64 maxReplyBytes = 64 * 1024 * 1024;
    // What a streamed reply may send in a row without a record (comments, blank lines, skipped
    // events): a flood of them must end before what it buffers does any harm.
    qint64 maxBytesWithoutRecord = 4 * 1024 * 1024;
};

// What one frame of a streamed body holds: the record to deliver, if any, and whether it is the
// provider's end of the reply (a stream that stops before one was cut off). After a frame that
// ends the stream the provider sends nothing more, so the call ends there even if the service
// keeps the connection open; after one that only ends the reply, a few more frames (token usage,
// "[DONE]") may follow.
struct StreamFrameReading
{
    std::optional<LlmResponse> record;
    bool endsReply = false;
    bool endsStream = false;
};

class LlmClient : public std::enable_shared_from_this<LlmClient>
{
public:
    virtual ~LlmClient();
    LlmClient(const LlmClient &) = delete;
    LlmClient &operator=(const LlmClient &) = delete;

    LLMProvider provider() const { return m_provider; }
    const std::optional<QString> &apiKey() const { return m_apiKey; }
    const QString &baseUrl() const { return m_baseUrl; }
    const std::optional<QString> &model() const { return m_model; }
    const HeaderList &headers() const { return m_headers; } // fixed at creation
    // The configuration this client was made for (registries match clients by it).
    const LlmConfig &config() const { return m_config; }

    // Chosen by the provider: claude "x-api-key" and "anthropic-version", ollama none (a Bearer
    // token when it has a key, for a server behind a gateway), the others a Bearer token.
    HeaderList requestHeaders() const;
    // "/v1/messages" for claude, "/api/chat" for ollama, "/v1/chat/completions" for the others.
    QString endpointPath() const;
    // Every header a call sends, in the one order both kinds of call use: "Content-Type", then
    // requestHeaders(), then the creation headers (a later one replaces an earlier one of the
    // same name, compared without regard to case).
    HeaderList callHeaders() const;
    // The URL both whole and streamed calls post to: the base URL, without the slashes it may
    // end in, followed by the endpoint path. Throws GeneralError for a URL that is not http(s).
    QUrl endpointUrl() const;

    // One POST, one whole reply. Fails with LLMException ("network_error" 400 for a transport
    // failure or a time limit passed, "http_error" with the status for a status outside 2xx,
    // "unknown_error" 500 otherwise) and with CancelledError once `token` is cancelled (the
    // request is aborted at once).
    QCoro::Task<LlmResponse> complete(LlmRequest request, CancellationToken token = {}, CallLimits limits = {});
    QCoro::AsyncGenerator<LlmResponse> streamComplete(LlmRequest request, CancellationToken token = {},
                                                      CallLimits limits = {});

    virtual Json buildRequestBody(const LlmRequest &request) const = 0;
    virtual LlmResponse parseResponse(const Json &json) const = 0;
    virtual LlmResponse parseStreamChunk(const Json &json) const = 0;

    // Turns one frame of a streamed body into the record to deliver (none to skip it) and tells
    // whether it ends the reply. The default reads OpenAI-style chunks: a chunk with an empty
    // "choices" list holds no text and is skipped, a "finish_reason" ends the reply. A provider
    // whose stream carries keep-alives or error events overrides it. Data that is not JSON ends
    // the stream with an LLMException (readFrameJson); other errors skip the frame.
    virtual StreamFrameReading readStreamFrame(const StreamFrame &frame) const;

    // A frame's data as a JSON object. A lone UTF-16 surrogate escape reads as U+FFFD; data
    // that is not JSON throws LLMException "unknown_error" 500 showing its first 200 characters.
    static Json readFrameJson(const QByteArray &data);

    // The provider's error message in an error reply body ("error.message", or "error" when it is
    // a text); none when the body holds neither.
    static std::optional<QString> errorMessageOf(const QByteArray &body);

protected:
    LlmClient(LLMProvider provider, std::optional<QString> apiKey, QString baseUrl, std::optional<QString> model,
              HeaderList headers);

private:
    friend std::shared_ptr<LlmClient> createLlmClient(const LlmConfig &config);
    CallTarget target(const LlmRequest &request, CancellationToken token, CallLimits limits, int transportStatus) const;
    static QCoro::Task<LlmResponse> doComplete(std::shared_ptr<LlmClient> self, LlmRequest request,
                                               CancellationToken token, CallLimits limits);
    static QCoro::AsyncGenerator<LlmResponse> doStream(std::shared_ptr<LlmClient> self, LlmRequest request,
                                                       CancellationToken token, CallLimits limits);

    LLMProvider m_provider;
    std::optional<QString> m_apiKey;
    QString m_baseUrl;
    std::optional<QString> m_model;
    HeaderList m_headers;
    LlmConfig m_config;
};

// A new client of the provider's class; url replaces the provider's default when not empty.
std::shared_ptr<LlmClient> createLlmClient(std::optional<QString> apiKey, std::optional<QString> url,
                                           std::optional<QString> model, LLMProvider provider);
// The client of a configuration; none when its provider text names no provider.
std::shared_ptr<LlmClient> createLlmClient(const LlmConfig &config);

} // namespace tessary
