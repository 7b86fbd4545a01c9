// HttpReplyDecoder without sockets: a long stream of tiny chunks fed in pieces of every small
// size, the chunk size limit at its exact boundary, framings chosen from the head, and a reply
// to HEAD. (HttpStreamTest covers the same decoder over real sockets.)

#include "llm/httpreplydecoder.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;

namespace {

using Result = HttpReplyDecoder::Result;

// What one decoder run left behind. The NeedMore default lets the loop in decodeInPieces start,
// and is also the answer for an empty input.
struct Decoded
{
    Result result = Result::NeedMore;
    QByteArray body;
    QString error;
};

// Feeds `raw` in pieces of `pieceSize` bytes, keeping the unconsumed rest as a socket reader does.
Decoded decodeInPieces(const QByteArray &raw, qsizetype pieceSize, bool replyToHead = false)
{
    HttpReplyDecoder decoder(replyToHead);
    Decoded decoded;
    QByteArray input;
    qsizetype at = 0;
    // Feeding stops at the first result other than NeedMore, so bytes behind a finished reply or a
    // fault may never reach the decoder.
    for (qsizetype offset = 0; offset < raw.size() && decoded.result == Result::NeedMore; offset += pieceSize) {
        // decode() moves `at` past what it consumed. Those bytes are dropped before the next piece
        // is appended, and `at` returns to 0 because the buffer now starts at the first unread
        // byte; a stale `at` would skip input.
        input.remove(0, at);
        at = 0;
        input += raw.mid(offset, pieceSize);
        decoded.result = decoder.decode(input, at, decoded.body);
    }
    decoded.error = decoder.errorString();
    return decoded;
}

} // namespace

class HttpReplyDecoderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tinyChunksInPiecesOfEverySize()
    {
        QByteArray raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        QByteArray body;
        for (int i = 0; i < 300; ++i) {
            // 1 to 20 bytes, sizes in upper and lower case hex, some with extensions or bare LFs.
            const QByteArray data = QByteArray::number(i * 7919).left(1 + i % 20).leftJustified(1 + i % 20, 'x');
            // Chunk i holds 1 + i % 20 bytes: i = 1 cuts 7919 to "79", while i = 19 pads 150461
            // with fourteen x to 20 bytes.
            body += data;
            QByteArray size = QByteArray::number(data.size(), 16);
            // Case shows only for sizes 10 to 15, as with i = 9, whose size is written "A".
            if (i % 3 == 0)
                size = size.toUpper();
            // The test for 5 comes first, so i = 35 gets an extension and CRLF, while i = 7 gets
            // bare line feeds.
            if (i % 5 == 0)
                raw += size + ";ext=" + QByteArray::number(i) + "\r\n" + data + "\r\n";
            else if (i % 7 == 0)
                raw += size + "\n" + data + "\n";
            else
                raw += size + "\r\n" + data + "\r\n";
        }
        // The last chunk is followed by a trailer field, which has to be consumed for Complete and
        // must not show up in the body.
        raw += "0\r\nX-Checksum: 1\r\n\r\n";
        // Size 1 cuts inside every line break, size and extension; the larger ones move the cuts
        // to other places. A failure names the piece size.
        for (qsizetype pieceSize : {1, 2, 3, 5, 7, 11, 12, 13, 16, 31, 64, 4096}) {
            const Decoded decoded = decodeInPieces(raw, pieceSize);
            QVERIFY2(decoded.result == Result::Complete, qPrintable(QString::number(pieceSize) + decoded.error));
            QVERIFY2(decoded.body == body, qPrintable(QString::number(pieceSize)));
        }
    }

    void chunkSizeLimit_data()
    {
        QTest::addColumn<QByteArray>("sizeLine");
        QTest::addColumn<bool>("accepted");
        // The largest size accepted: 4 * 16^15 = 2^62.
        QTest::newRow("2^62") << QByteArray("4000000000000000") << true;
        // Twenty digits, yet the same value: the limit applies to the number and not to the count
        // of digits.
        QTest::newRow("2^62 with leading zeros") << QByteArray("00004000000000000000") << true;
        QTest::newRow("2^62 + 1") << QByteArray("4000000000000001") << false;
        // 16^16 = 2^64 would wrap to 0 in 64 bits and pass for the last chunk, so the overflow has
        // to be caught while the digits are read.
        QTest::newRow("2^64") << QByteArray("10000000000000000") << false;
        QTest::newRow("15 hex digits") << QByteArray("fffffffffffffff") << true;
    }
    void chunkSizeLimit()
    {
        QFETCH(QByteArray, sizeLine);
        QFETCH(bool, accepted);
        // Only three data bytes follow the size line. An accepted size therefore leaves the
        // decoder inside the chunk, at NeedMore with "abc" already handed out; a rejected one
        // fails before any body byte.
        const QByteArray raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + sizeLine + "\r\nabc";
        for (qsizetype pieceSize : {1, 4096}) {
            const Decoded decoded = decodeInPieces(raw, pieceSize);
            QCOMPARE(decoded.result, accepted ? Result::NeedMore : Result::Failed);
            QCOMPARE(decoded.body, accepted ? QByteArray("abc") : QByteArray());
        }
    }

    void framingFromHead_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("replyToHead");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("endsAtClose");

        // The coding name is matched without regard to case, and only the chunk framing is undone:
        // the gzip coding is left to the caller.
        QTest::newRow("chunked after another coding")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n") << false
            << int(Result::Complete) << QByteArray("abc") << false;
        // With another coding last, the chunk syntax is not interpreted. It comes through as body
        // bytes, and only the close can end the reply.
        QTest::newRow("chunked not last: until close")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc") << false
            << int(Result::NeedMore) << QByteArray("3\r\nabc") << true;
        // Had the length counted, the body would be "2", the first byte of the chunk size line.
        QTest::newRow("transfer coding wins over length")
            << QByteArray(
                   "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n")
            << false << int(Result::Complete) << QByteArray("ab") << false;
        QTest::newRow("length, more bytes after it") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcdef")
                                                     << false << int(Result::Complete) << QByteArray("ab") << false;
        // The head announces 20 bytes that never follow; only the constructor flag tells the
        // decoder not to wait for them.
        QTest::newRow("reply to HEAD") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n") << true
                                       << int(Result::Complete) << QByteArray() << false;
        QTest::newRow("length as a list that agrees")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc") << false << int(Result::Complete)
            << QByteArray("abc") << false;
        // General integer parsers accept a leading plus, so this row holds the decoder to plain
        // digits.
        QTest::newRow("length with a sign") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc") << false
                                            << int(Result::Failed) << QByteArray() << false;
    }
    void framingFromHead()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, replyToHead);
        QFETCH(int, result);
        QFETCH(QByteArray, body);
        QFETCH(bool, endsAtClose);
        HttpReplyDecoder decoder(replyToHead);
        QByteArray decoded;
        qsizetype at = 0;
        QCOMPARE(int(decoder.decode(raw, at, decoded)), result);
        QCOMPARE(decoded, body);
        QCOMPARE(decoder.endsAtClose(), endsAtClose);
        // The one failing row has its fault in the head itself, so no head may be reported there.
        QCOMPARE(decoder.hasHead(), result != int(Result::Failed));
    }
};

TESSARY_TEST_CLASS(HttpReplyDecoderTest)

#include "httpreplydecodertest.moc"
