#pragma once

// Reads the common chunk of an OpenAI-style stream - an object whose choices each carry a
// "delta" with text content - in one pass over its bytes, without building a JSON tree. A long
// reply arrives as thousands of such chunks, and building and freeing the full tree of each was
// most of the cost of reading a stream.
//
// It gives exactly the record the full reading gives for the parsed document, or none when the
// chunk is anything else or anything it is not sure of (tool calls, whole messages, the usage
// chunk, repeated members, numbers a full parser might refuse, deep nesting, malformed JSON):
// the caller then reads that chunk the full way.

#include "llmresponse.h"

#include <QByteArrayView>

#include <optional>

namespace tessary {

// The texts that repeat in every chunk of a reply (its id, object and model), kept decoded so
// that later chunks share them instead of decoding them again. Only a cache: any memo, or none,
// gives the same records.
class DeltaChunkMemo
{
public:
    enum Field { Id, Object, Model, FieldCount };
    struct Entry
    {
        QByteArray bytes; // as they stood between the quotes
        QString text;
    };
    Entry &operator[](Field field) { return m_entries[field]; }

private:
    Entry m_entries[FieldCount];
};

std::optional<LlmResponse> readDeltaChunk(QByteArrayView json, DeltaChunkMemo *memo = nullptr);

} // namespace tessary
