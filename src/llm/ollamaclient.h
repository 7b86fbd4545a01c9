#pragma once

#include "llmclient.h"

namespace tessary {

// The ollama client: its request body and its readings of whole and streamed replies.
class OllamaClient : public LlmClient
{
public:
    OllamaClient(std::optional<QString> apiKey, QString baseUrl, std::optional<QString> model, HeaderList headers)
        : LlmClient(LLMProvider::ollama, std::move(apiKey), std::move(baseUrl), std::move(model), std::move(headers))
    {
    }

    Json buildRequestBody(const LlmRequest &request) const override;
    LlmResponse parseResponse(const Json &json) const override;
    LlmResponse parseStreamChunk(const Json &json) const override;
    // An "error" line in the middle of a stream ends it with that message.
    StreamFrameReading readStreamFrame(const StreamFrame &frame) const override;
};

} // namespace tessary
