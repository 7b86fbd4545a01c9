#pragma once

#include "deltachunkreader.h"
#include "llmclient.h"

namespace tessary {

// The openai client: its request body and its readings of whole and streamed replies.
class OpenAiClient : public LlmClient
{
public:
    OpenAiClient(std::optional<QString> apiKey, QString baseUrl, std::optional<QString> model, HeaderList headers)
        : LlmClient(LLMProvider::openai, std::move(apiKey), std::move(baseUrl), std::move(model), std::move(headers))
    {
    }

    Json buildRequestBody(const LlmRequest &request) const override;
    LlmResponse parseResponse(const Json &json) const override;
    LlmResponse parseStreamChunk(const Json &json) const override;
    // The common delta chunk is read in one pass without a JSON tree; any other the full way.
    std::optional<LlmResponse> readStreamFrame(const StreamFrame &frame) const override;

    // The body OpenAI-compatible chat completions take (shared with DeepSeek).
    static Json openAiStyleBody(const std::optional<QString> &model, const LlmRequest &request);

private:
    // A cache only, right however streams interleave; clients are used on one thread.
    mutable DeltaChunkMemo m_deltaMemo;
};

} // namespace tessary
