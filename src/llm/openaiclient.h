#pragma once

#include "attachmentwire.h"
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
    // The common delta chunk is read with the JSON parser's event interface, keeping only the
    // fields a record holds; any other chunk the full way.
    StreamFrameReading readStreamFrame(const StreamFrame &frame) const override;

    // The body OpenAI-compatible chat completions take (shared with DeepSeek).
    // `images`: how attached images are sent (DeepSeek takes none).
    static Json openAiStyleBody(const std::optional<QString> &model, const LlmRequest &request,
                                attachmentwire::ImageForm images = attachmentwire::ImageForm::imageUrlParts);
};

} // namespace tessary
