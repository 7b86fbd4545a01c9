#pragma once

// Reads a file the user attaches to a message. Its kind is told by its bytes, not its name: a
// PNG, JPEG, GIF or WebP image, or else a UTF-8 text without NUL characters; anything else is
// refused. Images larger than the services take are scaled down and encoded again; every size
// is bounded before anything large is decoded.

#include "model/attachment.h"

#include <QVariantMap>

namespace tessary::ui::attachmentreader {

inline constexpr qint64 maxTextBytes = 256 * 1024;
inline constexpr qint64 maxImageFileBytes = qint64(20) << 20;
// An image as sent: 5 MB once in base64, the smallest limit of the services.
inline constexpr qsizetype maxImageBytes = 3750 * 1024;
// The longest side an image is sent with; larger ones are scaled down to it.
inline constexpr int maxImageSide = 1568;
// Decoding stops at this many pixels (a small file can claim a huge picture).
inline constexpr qint64 maxImagePixels = qint64(100) * 1000 * 1000;
inline constexpr int maxPerMessage = 8;

// Throws InvalidArgumentError with a text for the user naming the file and what is wrong.
Attachment read(const QString &path);
// The same for bytes already read (a pasted image, a test's file), under `name`.
Attachment fromBytes(const QString &name, const QByteArray &bytes);

// What the window shows of an attachment: {name, image (bool), source (an image's data URL)}.
QVariantMap shown(const Attachment &attachment);

} // namespace tessary::ui::attachmentreader
