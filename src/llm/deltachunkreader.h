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

    // The last chunk read with one choice and a text delta. The chunks of a reply usually differ
    // only in that text: one that matches this one byte for byte outside its text has the same
    // structure, so only its text needs reading, and its record is this one's with that text.
    struct Pattern
    {
        QByteArray bytes;
        qsizetype textBegin = 0; // the first byte after the text's opening quote
        qsizetype textEnd = 0; // the closing quote
        LlmResponse record;
        int misses = 0; // chunks in a row that did not match; past a few, it is renewed rarely
    };
    Pattern pattern;

private:
    Entry m_entries[FieldCount];
};

std::optional<LlmResponse> readDeltaChunk(QByteArrayView json, DeltaChunkMemo *memo = nullptr);

} // namespace tessary
