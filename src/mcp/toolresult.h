#pragma once

// ToolResult: what a "tools/call" result (or a read resource) holds, made fit for a language
// model, which takes text only. Text items stay as they are; images and audio are described by
// type and size (their data is never decoded for this, and an item past maxItemBytes is refused
// with a notice); a resource link is described by its name, address and type; an embedded
// resource gives its text (bounded) or, when binary, its description; "structuredContent" is
// given as JSON when the result holds no text.

#include "base/json.h"

#include <QString>

#include <optional>

namespace tessary::mcp {

class ToolResult
{
public:
    // The largest image, audio or embedded binary a result may carry, as base64 text.
    static constexpr qsizetype maxItemBytes = 20 * 1024 * 1024;
    // The most text one embedded resource hands on.
    static constexpr qsizetype maxEmbeddedChars = 100'000;

    // The result's "content" with every item a text item; none when the result holds no
    // "content" array of objects.
    static std::optional<Json> modelContent(const Json &result);
    // One item's text for the model.
    static QString itemText(const Json &item);
    // The bytes base64 text stands for (without decoding it).
    static qint64 decodedSize(qsizetype base64Chars, bool padded2, bool padded1);
    // "12 bytes", "3.4 KB", "50.0 MB".
    static QString sizeText(qint64 bytes);
    // Whether a base64 item is too large to be decoded or shown.
    static bool tooLarge(const Json &item);
};

} // namespace tessary::mcp
