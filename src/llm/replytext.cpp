/*
 * Handles reply bytes in separate steps that keep no state between calls. decodeBody() picks its
 * decoder from the Content-Type and throws rather than return damaged text. The surrogate
 * rewriting works on JSON that is still escaped, so it has to run before parsing, and the UTF-8
 * check validates bytes without decoding them.
 */
#include "replytext.h"

#include "base/errors.h"

#include <QList>
#include <QStringDecoder>

#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tessary::replytext {

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The "\uXXXX" escape at `at`, if there is one.
std::optional<uint> escapeAt(const QByteArray &text, qsizetype at)
{
    // The length test comes first, so callers may pass a position near or past the end, as the
    // look-ahead for a second escape does.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    for (qsizetype i = at + 2; i < at + 6; ++i) {
        if (!isHex(text[i]))
            return std::nullopt;
    }
    return text.mid(at + 2, 4).toUInt(nullptr, 16);
}

} // namespace

QByteArray mediaTypeOf(const QByteArray &contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    // Without parameters the whole value is the type (left(-1) would be empty).
    return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

QByteArray charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        // Only the name is compared in lower case; the value keeps its spelling, so
        // `Charset="UTF-8"` gives UTF-8.
        if (trimmed.toLower().startsWith("charset=")) {
            QByteArray value = trimmed.mid(8).trimmed();
            // The size test keeps a single quote character from counting as both the opening and
            // the closing one.
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    const QByteArray name = charset.isEmpty() ? QByteArray("utf-8") : charset;
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid())
        throw GeneralError(QStringLiteral("Unsupported charset: ") + QString::fromLatin1(charset));
    QString text = decoder(body);
    // The bytes are decoded by the conversion to QString above, so the error state means nothing
    // before it.
    if (decoder.hasError())
        throw GeneralError(QStringLiteral("FormatException: the reply is not valid ") + QString::fromLatin1(name));
    return text;
}

QByteArray withLoneSurrogatesReplaced(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype at = 0; at < text.size();) {
        if (text[at] != '\\' || at + 1 >= text.size()) {
            out.append(text[at++]);
            continue;
        }
        const auto unit = escapeAt(text, at);
        if (!unit) {
            out.append(text.mid(at, 2)); // any other escape, "\\" included, stays as it is
            at += 2;
            continue;
        }
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (const auto next = escapeAt(text, at + 6); next && *next >= 0xDC00 && *next <= 0xDFFF) {
                out.append(text.mid(at, 12));
                at += 12;
                continue;
            }
        }
        if (*unit >= 0xD800 && *unit <= 0xDFFF)
            out.append("\\ufffd");
        else
            out.append(text.mid(at, 6));
        at += 6;
    }
    return out;
}

bool isValidUtf8(QByteArrayView bytes)
{
    // Stream frames are plain ASCII almost always: only from the first byte above 0x7F on does
    // the full check run (no character can start before it).
    const char *data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype at = 0;
#ifdef __SSE2__
    for (; size - at >= 16; at += 16) {
        // The mask collects the top bit of each byte, so non-zero means a non-ASCII byte in this
        // block; the loop below finds which one.
        if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at))) != 0)
            break;
    }
#endif
    while (at < size && uchar(data[at]) < 0x80)
        ++at;
    return at == size || bytes.sliced(at).isValidUtf8();
}

} // namespace tessary::replytext
