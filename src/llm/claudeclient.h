#pragma once

#include "llmclient.h"

namespace tessary {

// The claude client: its request body and its readings of whole and streamed replies.
class ClaudeClient : public LlmClient
{
public:
    ClaudeClient(std::optional<QString> apiKey, QString baseUrl, std::optional<QString> model, HeaderList headers)
        : LlmClient(LLMProvider::claude, std::move(apiKey), std::move(baseUrl), std::move(model), std::move(headers))
    {
    }

    Json buildRequestBody(const LlmRequest &request) const override;
    LlmResponse parseResponse(const Json &json) const override;
    LlmResponse parseStreamChunk(const Json &json) const override;
    // Keep-alive "ping" events are skipped; an "error" event ends the stream with its message.
    StreamFrameReading readStreamFrame(const StreamFrame &frame) const override;
};

} // namespace tessary
