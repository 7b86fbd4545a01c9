/*
 * Turns a file or a block of bytes into an attachment, either an image or a text. read() loads a
 * bounded number of bytes and hands them to fromBytes(), which looks at the leading bytes and
 * sends images to readImage(). An image within the limits keeps its bytes unchanged; others are
 * decoded, shrunk and encoded again. Whatever does not fit goes through refuse(), which throws.
 */
#include "attachmentreader.h"

#include "base/errors.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QStringDecoder>

namespace tessary::ui::attachmentreader {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("tessary::ui::attachmentreader", text);
}

[[noreturn]] void refuse(const QString &name, const QString &reason)
{
    throw InvalidArgumentError(tr("%1 cannot be attached: %2").arg(name, reason));
}

// One decimal, since the limit is not a whole number of MiB: 3750 * 1024 bytes are shown as "3.7".
QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1);
}

// The image format the bytes begin with: its MIME type and Qt's reader name.
std::optional<std::pair<QString, QByteArray>> sniffImage(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return std::pair{QStringLiteral("image/png"), QByteArray("png")};
    if (bytes.startsWith("\xff\xd8\xff"))
        return std::pair{QStringLiteral("image/jpeg"), QByteArray("jpeg")};
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return std::pair{QStringLiteral("image/gif"), QByteArray("gif")};
    // RIFF is a container that sound and video files use too, so the kind at bytes 8 to 11
    // decides.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return std::pair{QStringLiteral("image/webp"), QByteArray("webp")};
    return std::nullopt;
}

// Gives empty bytes when writing fails, which callers test for. A quality of -1 means the format's
// default.
QByteArray encoded(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    return writer.write(image) ? bytes : QByteArray();
}

Attachment readImage(const QString &name, const QByteArray &bytes, const QString &mimeType, const QByteArray &format)
{
    // Needed although read() has a limit, because bytes passed straight to fromBytes() have not
    // been measured.
    if (bytes.size() > maxImageFileBytes)
        refuse(name, tr("the image is larger than %1 MiB").arg(maxImageFileBytes >> 20));
    Attachment image;
    image.kind = Attachment::Kind::image;
    image.name = name;
    image.mimeType = mimeType;
    image.data = bytes;

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        // No decoder for it here (WebP without its plugin): sent as it is while small enough.
        if (format == "webp" && bytes.size() <= maxImageBytes)
            return image;
        refuse(name,
            format == "webp"
                ? tr("the image is larger than %1 MiB and cannot be scaled down here").arg(mebibytes(maxImageBytes))
                : tr("the image is damaged"));
    }
    // Taken from the image's header without decoding the picture. When the size is not known,
    // `fits` below is false and the image is decoded and measured.
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > maxImagePixels)
        refuse(name, tr("the image has more than %1 million pixels").arg(maxImagePixels / 1000000));
    // An image with an orientation mark is encoded again even if it is small, so that the turn
    // ends up in the pixels.
    const bool turned = reader.transformation() != QImageIOHandler::TransformationNone;
    const bool fits = size.isValid() && std::max(size.width(), size.height()) <= maxImageSide;
    // A GIF that leaves here keeps its animation; past this point a single frame is read.
    if (fits && !turned && bytes.size() <= maxImageBytes)
        return image; // the file as it is

    QImage decoded = reader.read();
    if (decoded.isNull())
        refuse(name, tr("the image is damaged"));
    // Only ever shrinks: 4000 x 3000 becomes 1568 x 1176.
    if (std::max(decoded.width(), decoded.height()) > maxImageSide)
        decoded = decoded.scaled(maxImageSide, maxImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Pictures with transparency stay PNG while that is small enough; the rest become JPEG.
    QByteArray data;
    if (decoded.hasAlphaChannel()) {
        data = encoded(decoded, "png", -1);
        image.mimeType = QStringLiteral("image/png");
    }
    // `data` is empty for an opaque image or a failed PNG encoding, so both reach JPEG the same
    // way as a PNG that is too large. JPEG has no transparency, hence the conversion to RGB32.
    if (data.isEmpty() || data.size() > maxImageBytes) {
        data = encoded(decoded.convertToFormat(QImage::Format_RGB32), "jpeg", 85);
        image.mimeType = QStringLiteral("image/jpeg");
    }
    if (data.isEmpty() || data.size() > maxImageBytes)
        refuse(name, tr("the image stays larger than %1 MiB when scaled down").arg(mebibytes(maxImageBytes)));
    image.data = data;
    return image;
}

} // namespace

Attachment fromBytes(const QString &name, const QByteArray &bytes)
{
    if (const auto image = sniffImage(bytes))
        return readImage(name, bytes, image->first, image->second);
    if (bytes.size() > maxTextBytes)
        refuse(name, tr("a text file may hold at most %1 KiB").arg(maxTextBytes / 1024));
    // NUL is valid UTF-8, so the decoder would not object to it.
    if (bytes.contains('\0'))
        refuse(name, tr("it is neither a UTF-8 text file nor a PNG, JPEG, WebP or GIF image"));
    // Stateless makes a character cut off at the end an error instead of something kept for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in the conversion to QString, so hasError() means something only after
    // this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        refuse(name, tr("it is neither a UTF-8 text file nor a PNG, JPEG, WebP or GIF image"));
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    Attachment attachment;
    attachment.name = name;
    attachment.mimeType = QStringLiteral("text/plain");
    attachment.text = text;
    return attachment;
}

QVariantMap shown(const Attachment &attachment)
{
    const bool image = attachment.kind == Attachment::Kind::image;
    return {{QStringLiteral("name"), attachment.name}, {QStringLiteral("image"), image},
        {QStringLiteral("source"),
            image ? QStringLiteral("data:%1;base64,%2")
                        .arg(attachment.mimeType, QString::fromLatin1(attachment.data.toBase64()))
                  : QString()}};
}

Attachment read(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(name, file.errorString());
    // A pipe or similar device has no meaningful size; for it the bounded read below is the limit.
    if (!file.isSequential() && file.size() > maxImageFileBytes)
        refuse(name, tr("the file is larger than %1 MiB").arg(maxImageFileBytes >> 20));
    // One byte past the limit, so a file that grew meanwhile is refused as too large too.
    return fromBytes(name, file.read(maxImageFileBytes + 1));
}

} // namespace tessary::ui::attachmentreader
