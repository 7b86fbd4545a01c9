// Files attached to a message: their kind told by their bytes, their sizes bounded, large
// images scaled down.

#include "attachmentreader.h"
#include "base/errors.h"
#include "support/testmain.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;

namespace {

// Encodes a one-colour image in memory, so the tests need no image files beside them. With `alpha`
// the fill colour itself is see-through (100 of 255), so the pixels really are transparent and the
// image does not merely have an alpha channel.
QByteArray imageBytes(int width, int height, const char *format, bool alpha = false)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? QColor(10, 20, 30, 100) : QColor(10, 20, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

class AttachmentReaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void kindsAndLimits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected"); // the MIME type, or the start of the refusal

        // Used twice: whole here, and cut short in the "truncated png" row.
        const QByteArray png = imageBytes(20, 10, "PNG");
        QTest::newRow("png") << "a.png" << png << "image/png";
        QTest::newRow("jpeg named as text") << "a.txt" << imageBytes(20, 10, "JPEG") << "image/jpeg";
        QTest::newRow("gif") << "a.gif"
                             << QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!"
                                           "\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01"
                                           "\x00\x00\x02\x02D\x01\x00;",
                                    43)
                             << "image/gif";
        QTest::newRow("text named as an image") << "b.png" << QByteArray("just words\n") << "text/plain";
        // The three bytes ef bb bf are the UTF-8 byte order mark. The row is accepted as text, and
        // kindsAndLimits() then checks that the mark is gone from what was read.
        QTest::newRow("utf-8 text with a byte order mark")
            << "c.md" << QByteArray("\xef\xbb\xbfGr\xc3\xbc\xc3\x9f") << "text/plain";
        // The length 5 is passed because QByteArray would otherwise stop at the NUL and hold just
        // "ab", which is plain text.
        QTest::newRow("a NUL byte") << "d.bin" << QByteArray("ab\0cd", 5)
                                    << "d.bin cannot be attached: it is neither a UTF-8 text file nor";
        // e9 opens a three-byte UTF-8 sequence, but the data ends there, so the text is not valid
        // UTF-8.
        QTest::newRow("not UTF-8") << "e.txt" << QByteArray("caf\xe9") << "e.txt cannot be attached: it is neither";
        // One byte over the limit; together with the next row it pins the bound as inclusive.
        QTest::newRow("text too long") << "f.txt" << QByteArray(attachmentreader::maxTextBytes + 1, 'x')
                                       << "f.txt cannot be attached: a text file may hold at most 256 KiB";
        QTest::newRow("text at the limit")
            << "g.txt" << QByteArray(attachmentreader::maxTextBytes, 'x') << "text/plain";
        // A PNG starts with an 8-byte signature and a 25-byte header chunk, so 30 bytes keep the
        // signature but cut the header. The file still counts as an image, and is refused as a
        // damaged one instead of as an unknown kind.
        QTest::newRow("truncated png") << "h.png" << png.left(30) << "h.png cannot be attached: the image is damaged";
        // The header claims 20000 x 20000 pixels: refused before anything is decoded.
        QTest::newRow("huge picture in a small file")
            << "i.png"
            << QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200004e2000004e2008020000006c12d16e0000000c494441547"
                                   "89c6360a00c000000400001b7347cef0000000049454e44ae426082")
            << "i.png cannot be attached: the image has more than 100 million pixels";
    }
    // Accepted and refused files share one check: `outcome` becomes the MIME type or the error's
    // message, and must start with `expected`. A file accepted by mistake therefore fails its
    // refusal row too, as its MIME type does not match the message.
    void kindsAndLimits()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QString outcome;
        try {
            const Attachment read = attachmentreader::fromBytes(name, bytes);
            outcome = read.mimeType;
            QCOMPARE(read.name, name);
            if (read.kind == Attachment::Kind::text)
                QVERIFY(!read.text.startsWith(QChar(0xfeff)));
            else
                QCOMPARE(read.data, bytes); // small enough: sent as it is
        } catch (const Error &error) {
            outcome = error.message();
        }
        // A prefix is compared so that a row may give just the start of a long message; the full
        // outcome is printed on failure.
        QVERIFY2(outcome.startsWith(expected), qPrintable(outcome));
    }

    // Larger images are scaled to the longest side the services take; transparency stays PNG,
    // the rest becomes JPEG.
    void largeImagesAreScaledDown_data()
    {
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QString>("mimeType");
        QTest::newRow("opaque") << false << "image/jpeg";
        QTest::newRow("transparent") << true << "image/png";
    }
    // Goes through a real file and read(), where kindsAndLimits() hands bytes to fromBytes(). Both
    // rows use the same size and differ in transparency alone, so that alone decides the expected
    // format.
    void largeImagesAreScaledDown()
    {
        QFETCH(bool, alpha);
        QFETCH(QString, mimeType);
        QTemporaryDir dir;
        const QString path = dir.filePath("wide.png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(imageBytes(3200, 800, "PNG", alpha));
        // Closing flushes the buffered bytes; without it read() could find an incomplete file.
        file.close();
        const Attachment read = attachmentreader::read(path);
        QCOMPARE(read.name, QString("wide.png"));
        QCOMPARE(read.mimeType, mimeType);
        // The size is taken from decoding the bytes to be sent. The source is 4:1, so a height of
        // 392 goes with a longest side of 1568: 3200 x 800 becomes 1568 x 392.
        const QImage sent = QImage::fromData(read.data);
        QCOMPARE(sent.size(), QSize(attachmentreader::maxImageSide, 392));
        QVERIFY(read.data.size() <= attachmentreader::maxImageBytes);
    }

    // The message must begin with the bare file name, not with the path of the temporary folder.
    void missingFileIsNamed()
    {
        QTemporaryDir dir;
        try {
            attachmentreader::read(dir.filePath("gone.txt"));
            // Without this line the test would pass when read() returns instead of throwing.
            QFAIL("read a missing file");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith("gone.txt cannot be attached: "), qPrintable(error.message()));
        }
    }
};

TESSARY_TEST_CLASS(AttachmentReaderTest)
#include "attachmentreadertest.moc"
