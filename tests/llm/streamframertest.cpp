// The framer alone: how event streams, JSON lines and documents are cut into frames.

#include "llm/streamframer.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;

// The same body is cut into pieces of several sizes and pushed through StreamFramer, which must
// give the same frames whatever the cut. One helper lets the framer own its frames, the other lets
// them refer to the input and copies them in time. Both end with finish(), which hands over what
// the last piece left open. Separate tests cover the size bound of a document and the event id and
// retry values that the framer remembers between pushes.
Q_DECLARE_METATYPE(std::vector<tessary::StreamFrame>)

namespace {

// The piece size must be at least 1, or the loop would not advance. An empty body skips the loop
// and reaches only finish().
std::vector<StreamFrame> frame(const QByteArray &body, qsizetype pieceSize)
{
    StreamFramer framer;
    std::vector<StreamFrame> frames;
    // sliced() needs a range inside the body, so the last piece is shortened: 7 bytes in pieces of
    // 3 give 3, 3 and 1.
    for (qsizetype at = 0; at < body.size(); at += pieceSize)
        framer.push(QByteArrayView(body).sliced(at, std::min(pieceSize, body.size() - at)), frames);
    framer.finish(frames);
    return frames;
}

// As a reader that lets frames refer to its input does it: each piece lives only for its push,
// its frames are copied right after, and then its bytes are overwritten.
std::vector<StreamFrame> frameReferringToInput(const QByteArray &body, qsizetype pieceSize)
{
    StreamFramer framer(StreamFramer::Frames::MayReferToInput);
    std::vector<StreamFrame> pending;
    std::vector<StreamFrame> frames;
    // Building each QByteArray from pointer and size copies the bytes. Copying the QByteArray
    // itself could go on pointing into the piece, which is about to be overwritten.
    auto keep = [&] {
        for (const auto &frame : pending)
            frames.push_back({QByteArray(frame.event.constData(), frame.event.size()), QByteArray(frame.data.constData(), frame.data.size())});
        pending.clear();
    };
    for (qsizetype at = 0; at < body.size(); at += pieceSize) {
        QByteArray piece = body.mid(at, pieceSize);
        framer.push(piece, pending);
        keep();
        piece.fill('#');
    }
    // The pieces are gone by now, so whatever finish() delivers has to come from bytes the framer
    // kept itself.
    framer.finish(pending);
    keep();
    return frames;
}

// Used for failure messages: a frame without an event name shows as [|{}].
QString describe(const std::vector<StreamFrame> &frames)
{
    QStringList parts;
    for (const auto &f : frames)
        parts.append(QStringLiteral("[%1|%2]").arg(QString::fromUtf8(f.event), QString::fromUtf8(f.data)));
    return parts.join(QLatin1Char(' '));
}

} // namespace

class StreamFramerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frames_data()
    {
        using Frames = std::vector<StreamFrame>;
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Frames>("expected");
        QTest::addColumn<int>("format");
        const int events = int(StreamFramer::Format::Events);
        const int lines = int(StreamFramer::Format::JsonLines);
        const int document = int(StreamFramer::Format::Document);

        QTest::newRow("data with and without the space")
            << QByteArray("data: {\"a\":1}\n\ndata:{\"a\":2}\n\n") << Frames{{"", "{\"a\":1}"}, {"", "{\"a\":2}"}} << events;
        // The line feed between the two data lines becomes part of the frame, which is still valid
        // JSON.
        QTest::newRow("several data lines joined with a line feed")
            << QByteArray("data: {\"a\":\ndata: 1}\n\n") << Frames{{"", "{\"a\":\n1}"}} << events;
        // Event x has no data, so it gives no frame, and its name must not carry over: the next
        // frame has an empty name.
        QTest::newRow("event names kept, comments and other fields ignored")
            << QByteArray(": keep-alive\nid: 7\nretry: 100\nevent: ping\ndata: {}\n\nevent: x\n\ndata: {}\n\n")
            << Frames{{"ping", "{}"}, {"", "{}"}} << events;
        // The marker gives no frame itself, and data after it is dropped.
        QTest::newRow("[DONE] ends the stream")
            << QByteArray("data: {\"a\":1}\n\ndata: [DONE]\n\ndata: {\"a\":2}\n\n") << Frames{{"", "{\"a\":1}"}} << events;
        QTest::newRow("last event without its blank line")
            << QByteArray("data: {\"a\":1}\n\ndata: {\"a\":2}") << Frames{{"", "{\"a\":1}"}, {"", "{\"a\":2}"}} << events;
        // The literal is split after the mark because a hex escape takes in as many hex digits as
        // follow, and the "da" of "data" would count as such. The first CR ends the line and the
        // second makes the blank line.
        QTest::newRow("byte-order mark and CR line ends")
            << QByteArray("\xEF\xBB\xBF" "data: {}\r\r") << Frames{{"", "{}"}} << events;
        QTest::newRow("JSON lines, blank lines skipped")
            << QByteArray("\n{\"a\":1}\n\n{\"a\":2}\r\n{\"a\":3}") << Frames{{"", "{\"a\":1}"}, {"", "{\"a\":2}"}, {"", "{\"a\":3}"}}
            << lines;
        // The document is passed on byte for byte, with its inner line ends and the last one.
        QTest::newRow("one document over many lines")
            << QByteArray("{\n  \"a\": [\n    1\n  ]\n}\n") << Frames{{"", "{\n  \"a\": [\n    1\n  ]\n}\n"}} << document;
        // The first line could open a document, but the second starts a new value. The framer then
        // falls back to lines and hands on the first one as it stands, although it is incomplete
        // JSON.
        QTest::newRow("not one document after all: read line by line")
            << QByteArray("{\"a\":\n{\"b\":1}\n") << Frames{{"", "{\"a\":"}, {"", "{\"b\":1}"}} << lines;
        QTest::newRow("empty body") << QByteArray() << Frames{} << int(StreamFramer::Format::Undecided);
    }
    void frames()
    {
        using Frames = std::vector<StreamFrame>;
        QFETCH(QByteArray, body);
        QFETCH(Frames, expected);
        QFETCH(int, format);
        // The small sizes cut through the byte-order mark, CR LF pairs and field names. The lower
        // bound of 1 is for the empty body, whose size would give a step of zero.
        for (qsizetype pieceSize : {qsizetype(1), qsizetype(2), qsizetype(3), std::max<qsizetype>(1, body.size())}) {
            const Frames frames = frame(body, pieceSize);
            QVERIFY2(frames == expected,
                     qPrintable(QStringLiteral("pieces of %1: got %2, expected %3").arg(pieceSize).arg(describe(frames), describe(expected))));
            const Frames referring = frameReferringToInput(body, pieceSize);
            QVERIFY2(referring == expected, qPrintable(QStringLiteral("referring to input, pieces of %1: got %2, expected %3")
                                                           .arg(pieceSize)
                                                           .arg(describe(referring), describe(expected))));
        }
        // One more run over the undivided body checks which format the framer settled on.
        StreamFramer framer;
        std::vector<StreamFrame> frames;
        framer.push(body, frames);
        framer.finish(frames);
        if (format != int(StreamFramer::Format::Document) || expected.size() == 1)
            QCOMPARE(int(framer.format()), format);
    }

    void documentSizeIsBounded()
    {
        StreamFramer framer;
        std::vector<StreamFrame> frames;
        // The opened object is never closed and the blanks keep it open, so the framer has to go
        // on buffering. It must give up within 33 blocks of 1 MiB, and finish() must then deliver
        // nothing.
        framer.push("{\n", frames);
        const QByteArray block(1024 * 1024, ' ');
        for (int i = 0; i < 33 && !framer.overflowed(); ++i)
            framer.push(block, frames);
        QVERIFY(framer.overflowed());
        framer.finish(frames);
        QVERIFY(frames.empty());
    }

    // A reader that lost the stream resumes after the last event that reached it: an id counts
    // once its event is complete, lasts until replaced, and an unusable one changes nothing.
    void eventIdAndRetry()
    {
        StreamFramer framer;
        std::vector<StreamFrame> frames;
        QCOMPARE(framer.retryMs(), -1);
        // Two events with data are complete, and a third has only retry and id. The word "soon" is
        // no number, so 2500 stays, and id 4 does not count yet because its event is still open.
        framer.push("id: 1\ndata: a\n\ndata: b\n\nretry: 2500\nid: 3\n\nretry: soon\nid: 4\ndata: c", frames);
        QCOMPARE(frames.size(), size_t(2));
        QCOMPARE(framer.lastEventId(), QByteArray("3")); // the id of an event without data moves it too
        QCOMPARE(framer.retryMs(), 2500);
        // The length is given because the literal holds a NUL that would otherwise end it. The
        // first line feed ends "data: c" and the blank line completes that event, which puts id 4
        // into effect; the unusable id 5 does not clear it.
        framer.push(QByteArray("\nid: 5\0x\n\n", 10), frames);
        QCOMPARE(framer.lastEventId(), QByteArray("4")); // an id holding NUL is ignored
    }
};

TESSARY_TEST_CLASS(StreamFramerTest)
#include "streamframertest.moc"
