#pragma once

// The reading of a streamed reply body: the framer cuts it into events, lines or a document, and
// the client's provider reading turns each into a record. Split anywhere, the same body gives
// the same records; streamComplete feeds it from the network, tests and benchmarks directly.

#include "llmresponse.h"
#include "streamframer.h"

#include <vector>

namespace tessary {

class LlmClient;

class StreamReader
{
public:
    explicit StreamReader(const LlmClient &client)
        : m_client(client)
    {
    }

    // Appends the records that these bytes complete. Throws LLMException for a provider error
    // event, an event that is not JSON, bytes that are not UTF-8, or a line, event or document
    // larger than the framer holds; frames of a shape the provider's reading cannot take are
    // skipped.
    void push(QByteArrayView bytes, std::vector<LlmResponse> &out);
    // The body ended: appends the records of its last frames.
    void finish(std::vector<LlmResponse> &out);
    // Nothing more will be read: "[DONE]", a frame after which the provider sends nothing (its
    // end of the reply), or the end of the body.
    bool isDone() const { return m_framer.isDone() || m_streamEnded; }
    // The provider's end of the reply has been read: "[DONE]", a frame that ends the reply, or
    // a whole document.
    bool isComplete() const { return m_complete || m_framer.sawDoneMarker(); }
    // Grows with every event, line or piece of a document read (see StreamFramer::progress).
    qint64 progress() const { return m_framer.progress(); }

private:
    void read(std::vector<LlmResponse> &out);

    const LlmClient &m_client;
    StreamFramer m_framer{StreamFramer::Frames::MayReferToInput}; // frames are read before the bytes go
    std::vector<StreamFrame> m_frames;
    bool m_complete = false;
    bool m_streamEnded = false;
};

} // namespace tessary
