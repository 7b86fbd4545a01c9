#pragma once

// Reading a reply body's bytes as text: its media type and charset, lone UTF-16 surrogate
// escapes made readable, UTF-8 checked fast. Shared by whole and streamed calls.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tessary::replytext {

// The media type of a Content-Type value, lower case and without parameters ("text/html" for
// "Text/HTML; charset=utf-8" and for "text/html" alike); empty when there is none.
QByteArray mediaTypeOf(const QByteArray &contentType);
// The charset a Content-Type value names, if any (quotes removed).
QByteArray charsetOf(const QByteArray &contentType);
// The body decoded by the charset its Content-Type names, UTF-8 when it names none. Throws
// GeneralError for an unknown charset or bytes that are not valid in it.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);

// JSON text whose escapes of unpaired UTF-16 surrogates ("\ud800" alone) are replaced by the
// escape of U+FFFD, which is how a text decoder reads such a unit; the JSON parser refuses them.
QByteArray withLoneSurrogatesReplaced(const QByteArray &text);

// Whether the bytes are valid UTF-8; plain ASCII is passed sixteen bytes at a time.
bool isValidUtf8(QByteArrayView bytes);

} // namespace tessary::replytext
