// The one-pass delta chunk reader must give exactly what the full reading gives, or leave the
// chunk to it: checked on a table of chunks and on many damaged copies of real ones.

#include "llm/deltachunkreader.h"
#include "llm/llmclient.h"
#include "llm/streamframer.h"
#include "support/testmain.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using namespace tessary;

namespace {

// What the openai client's full reading makes of one chunk (none when it skips it).
std::optional<LlmResponse> fullReading(const QByteArray &json)
{
    // Made on the first call and kept, because the damage test comes through here thousands of
    // times.
    static const auto client = createLlmClient(QStringLiteral("k"), QString(), QStringLiteral("m"), LLMProvider::openai);
    const auto parsed = parseJson(json);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    // A chunk that makes the client throw counts as skipped, so callers can compare "no result" on
    // both sides instead of ending the test.
    try {
        return client->parseStreamChunk(*parsed);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Both arguments are pasted in as raw JSON, neither checked nor escaped, so a test can break the
// chunk on purpose. `extra` lands between "model" and "choices" and must bring its own trailing
// comma, as in "\"usage\":null,".
QByteArray chunk(const QByteArray &delta, const QByteArray &extra = QByteArray())
{
    return "{\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1741569952,\"model\":\"gpt-4o\"," + extra
        + "\"choices\":[{\"index\":0,\"delta\":" + delta + ",\"logprobs\":null,\"finish_reason\":null}]}";
}

QString describe(const std::optional<LlmResponse> &record)
{
    if (!record)
        return QStringLiteral("none");
    QStringList parts{record->id.value_or(QStringLiteral("-")), record->model.value_or(QStringLiteral("-"))};
    for (const auto &choice : record->choices.value_or(std::vector<LlmChoice>{})) {
        const auto &message = choice.message;
        parts.append(QStringLiteral("[%1|%2]").arg(message && message->role ? QString::number(int(*message->role)) : QStringLiteral("-"),
                                                   message ? message->content.value_or(QStringLiteral("<none>")) : QStringLiteral("<no message>")));
    }
    parts.append(record->isDelta ? QStringLiteral("delta") : QStringLiteral("whole"));
    return parts.join(QLatin1Char(' '));
}

// The data of every event in a recorded stream.
QList<QByteArray> recordedChunks(const QString &provider)
{
    QFile file(QStringLiteral(TESSARY_SOURCE_DIR "/tests/fixtures/providers/%1/stream.sse").arg(provider));
    // An unreadable file gives an empty list rather than a failure here; the damage test checks
    // how many chunks it got in all.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    StreamFramer framer;
    std::vector<StreamFrame> frames;
    framer.push(file.readAll(), frames);
    framer.finish(frames);
    QList<QByteArray> chunks;
    for (const auto &frame : frames)
        chunks.append(frame.data);
    return chunks;
}

} // namespace

// No value from `readDeltaChunk()` is not an error: it hands the chunk to the full reading, so
// refusing costs only time, while a wrong record would change the answer. The table pins down
// which chunks are taken and which are handed on, the sequence covers the memo carried between
// chunks, and the damaged copies look for inputs nobody thought of.
class DeltaChunkReaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // `readInOnePass` says whether the reader must take the chunk itself. It is part of the check,
    // so a reader that grew more timid or more lenient on one of these rows fails even if its
    // records stay right.
    void sameAsFullReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readInOnePass");

        QTest::newRow("text") << chunk("{\"content\":\"Hello\"}") << true;
        QTest::newRow("first chunk: role, empty text, refusal") << chunk("{\"role\":\"assistant\",\"content\":\"\",\"refusal\":null}") << true;
        QTest::newRow("null content") << chunk("{\"content\":null}") << true;
        QTest::newRow("empty delta") << chunk("{}") << true;
        // The "e" after \x9f is written \x65, because a plain e there would be read as one more
        // hex digit of the escape.
        QTest::newRow("multi-byte text") << chunk("{\"content\":\"Gr\xc3\xbc\xc3\x9f\x65 \xe6\x97\xa5\xf0\x9f\x98\x80\"}") << true;
        QTest::newRow("escapes") << chunk("{\"content\":\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"}") << true;
        QTest::newRow("unicode escapes and a surrogate pair") << chunk("{\"content\":\"\\u00e9\\u65E5\\ud83d\\ude00\\u0000\"}") << true;
        QTest::newRow("choice role") << QByteArray("{\"choices\":[{\"role\":\"tool\",\"delta\":{\"content\":\"x\"}}]}") << true;
        // A role nobody knows is no reason to hand the chunk over, but it has to come out just as
        // the full reading has it.
        QTest::newRow("unknown choice role") << QByteArray("{\"choices\":[{\"role\":\"robot\",\"delta\":{\"content\":\"x\"}}]}") << true;
        QTest::newRow("two choices") << QByteArray("{\"choices\":[{\"delta\":{\"content\":\"a\"}},{\"delta\":{\"content\":\"b\"}}]}") << true;
        QTest::newRow("no id, object or model") << QByteArray("{\"choices\":[{\"delta\":{\"content\":\"a\"}}]}") << true;
        QTest::newRow("null id") << QByteArray("{\"id\":null,\"choices\":[{\"delta\":{\"content\":\"a\"}}]}") << true;
        QTest::newRow("nested extras, spaces, numbers")
            << QByteArray(" {\r\n \"x\" : [ 1 , -2.50, 0, {\"y\":[true,false,null,\"\\u1234\"]} ] , \"choices\" : [ { \"delta\" : { \"content\" : \"a\" , \"z\" : {} } } ] } \n")
            << true;
        QTest::newRow("usage null beside choices") << chunk("{\"content\":\"a\"}", "\"usage\":null,") << true;
        QTest::newRow("tool calls null") << chunk("{\"content\":\"a\",\"tool_calls\":null}") << true;

        // Left to the full reading; what it gives is compared all the same.
        QTest::newRow("tool calls") << chunk("{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":\"function\",\"function\":{\"name\":\"f\",\"arguments\":\"\"}}]}") << false;
        QTest::newRow("number content") << chunk("{\"content\":12}") << false;
        // With a member given twice the two readings could pick different values, so repeats are
        // left to the full one. In the next row `chunk()` already supplies an "id" and the extra
        // adds the second.
        QTest::newRow("repeated content") << chunk("{\"content\":\"a\",\"content\":\"b\"}") << false;
        QTest::newRow("repeated id") << chunk("{\"content\":\"a\"}", "\"id\":\"other\",") << false;
        QTest::newRow("escaped member name") << QByteArray("{\"choices\":[{\"delta\":{\"con\\u0074ent\":\"a\"}}]}") << false;
        QTest::newRow("whole message") << QByteArray("{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"a\"}}]}") << false;
        QTest::newRow("one choice without delta") << QByteArray("{\"choices\":[{\"delta\":{\"content\":\"a\"}},{\"message\":{\"content\":\"b\"}}]}") << false;
        QTest::newRow("null delta") << QByteArray("{\"choices\":[{\"delta\":null}]}") << false;
        QTest::newRow("usage chunk") << QByteArray("{\"id\":\"c\",\"choices\":[],\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2,\"total_tokens\":3}}") << false;
        QTest::newRow("empty choices") << QByteArray("{\"choices\":[]}") << false;
        QTest::newRow("no choices") << QByteArray("{\"id\":\"c\"}") << false;
        // Well formed, but past the range of a double (about 1.8e308), so the full reading may not
        // accept it. The 400 digits of the next row are past it too.
        QTest::newRow("exponent") << chunk("{\"content\":\"a\"}", "\"n\":1e400,") << false;
        QTest::newRow("long number") << chunk("{\"content\":\"a\"}", "\"n\":" + QByteArray(400, '9') + ",") << false;
        QTest::newRow("deep nesting") << chunk("{\"content\":\"a\"}", "\"n\":" + QByteArray(100, '[') + QByteArray(100, ']') + ",") << false;
        QTest::newRow("lone low surrogate") << chunk("{\"content\":\"\\udc00\"}") << false;
        QTest::newRow("high surrogate alone") << chunk("{\"content\":\"\\ud83dx\"}") << false;
        QTest::newRow("control character") << chunk("{\"content\":\"a\tb\"}") << false;
        // The control byte comes after 37 plain letters, so a scan that takes long text in larger
        // steps must still notice it.
        QTest::newRow("control character far into a long text") << chunk("{\"content\":\"" + QByteArray(37, 'a') + "\x1f\"}") << false;
        // The escaped quote after 19 letters must not end the text, and after 33 more the same é
        // comes once as an escape and once as raw bytes.
        QTest::newRow("long text with escapes past sixteen bytes")
            << chunk("{\"content\":\"" + QByteArray(19, 'a') + "\\\"" + QByteArray(33, 'b') + "\\u00e9\xc3\xa9\"}") << true;
        QTest::newRow("bad escape") << chunk("{\"content\":\"\\x\"}") << false;
        QTest::newRow("trailing comma") << QByteArray("{\"choices\":[{\"delta\":{\"content\":\"a\"}}],}") << false;
        QTest::newRow("text after the object") << chunk("{\"content\":\"a\"}") + " x" << false;
        QTest::newRow("leading zero") << chunk("{\"content\":\"a\"}", "\"n\":01,") << false;
        // Takes off the closing "}]}": the text is complete but the object is not.
        QTest::newRow("cut short") << chunk("{\"content\":\"a\"}").chopped(3) << false;
        QTest::newRow("array") << QByteArray("[1]") << false;
    }
    void sameAsFullReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readInOnePass);
        // Read without a memo, so each row is judged alone, whatever came before it.
        const auto fast = readDeltaChunk(json);
        QCOMPARE(fast.has_value(), readInOnePass);
        if (fast) {
            const auto full = fullReading(json);
            // Compared as text first, since a difference then shows in the failure message; the ==
            // after it covers the whole record.
            QCOMPARE(describe(fast), describe(full));
            QVERIFY(*fast == *full);
        }
    }

    // Chunks read one after another with one memo, as a stream reads them: those that match the
    // last one outside their text take the short way, and must still read exactly as in full.
    void chunkSequenceReadAsFullReading()
    {
        // The order matters, as each chunk meets the memo its predecessors left. After the broken
        // ones "next" must read normally, the added "x" field changes the layout once and then
        // stays for "more", and "chatcmpl-2" differs from the kept id without differing in length,
        // so a check of length alone would give it the old id.
        const QList<QByteArray> sequence = {
            chunk("{\"role\":\"assistant\",\"content\":\"\"}"),
            chunk("{\"content\":\"Hello\"}"),
            chunk("{\"content\":\" world\"}"),
            chunk("{\"content\":\"\"}"),
            chunk("{\"content\":\"a \\\"quoted\\\" \\u00e9 \\ud83d\\ude00 \xc3\xa9\"}"),
            chunk("{\"content\":\"\\\"}\"}"), // a text that ends like the layout around it
            chunk("{\"content\":\"x\"},\"logprobs\":null,\"finish_reason\":null}]}"), // a quote inside: not the same layout
            chunk("{\"content\":\"bad \\q escape\"}"),
            chunk("{\"content\":\"tab\tinside\"}"),
            chunk("{\"content\":\"next\"}"),
            chunk("{\"content\":\"next\"}", "\"x\":1,"), // a field more
            chunk("{\"content\":\"more\"}", "\"x\":1,"),
            chunk("{\"content\":null}"),
            chunk("{\"content\":\"again\"}").replace("chatcmpl-1", "chatcmpl-2"),
            chunk("{\"content\":\"again\"}").replace("chatcmpl-1", "chatcmpl-2") + "  ",
            chunk("{\"content\":\"again\"}").chopped(1),
        };
        DeltaChunkMemo memo;
        int matched = 0;
        for (const QByteArray &json : sequence) {
            // Taken before the read, which may itself fill the memo; the chunk that first sets a
            // pattern must not count as having matched one.
            const bool hadPattern = !memo.pattern.bytes.isEmpty();
            const auto fast = readDeltaChunk(json, &memo);
            const auto full = fullReading(json);
            // Stricter than the table: here a refusal is right only where the full reading gives
            // nothing either.
            QVERIFY2(fast.has_value() == full.has_value() && (!fast || *fast == *full),
                     qPrintable(QStringLiteral("%1\none pass: %2\nfull:     %3").arg(QString::fromUtf8(json), describe(fast), describe(full))));
            // No misses after the read, with a pattern there before it, is taken as the sign that
            // the chunk fitted that pattern.
            matched += hadPattern && memo.pattern.misses == 0 ? 1 : 0;
        }
        QVERIFY(matched >= 5); // the short way was taken, or this proves little
    }

    // Damaged copies of recorded chunks: whatever the one-pass reader accepts, it reads exactly
    // as the full reading does.
    void damagedChunksReadAsFullReading()
    {
        QList<QByteArray> originals = recordedChunks(QStringLiteral("openai")) + recordedChunks(QStringLiteral("grok"));
        // Adds nested extras, escapes and a role after the content, so that damage also falls on
        // these whatever the recordings hold.
        originals.append(chunk("{\"content\":\"a\\\"b\\u00e9\\ud83d\\ude00\",\"role\":\"assistant\"}", "\"x\":[1,-2.5,{\"y\":null}],"));
        // Fails when the recordings could not be read, instead of passing on next to no input.
        QVERIFY(originals.size() > 5);
        // Chosen to do harm: JSON's punctuation, digits and number signs, letters of true, false
        // and null, a control byte, the two bytes of é, and what escapes are made of. Random bytes
        // would mostly give chunks refused at once.
        const QByteArray alphabet = "{}[]:,\"\\ \n0123456789.-eEtrufalsn\x01\xc3\xa9uD";
        // The fixed seed gives the same damage on every run, so a failure can be repeated.
        QRandomGenerator random(20261215);
        DeltaChunkMemo memo; // shared by all rounds: texts it kept must never leak into another chunk
        int accepted = 0;
        int compared = 0;
        for (int round = 0; round < 20000; ++round) {
            QByteArray json = originals.at(int(random.bounded(originals.size())));
            const int edits = 1 + int(random.bounded(3));
            // Removals can use up a short chunk, and with no bytes left there is no position to
            // draw.
            for (int edit = 0; edit < edits && !json.isEmpty(); ++edit) {
                const int at = int(random.bounded(json.size()));
                const char c = alphabet.at(int(random.bounded(alphabet.size())));
                // Overwrites, inserts or removes one byte, each about a third of the time. An
                // overwrite may put back the byte that was there, so some copies stay intact.
                switch (random.bounded(3)) {
                case 0: json[at] = c; break;
                case 1: json.insert(at, c); break;
                default: json.remove(at, 1); break;
                }
            }
            if (!QByteArrayView(json).isValidUtf8())
                continue; // the stream reader refuses such bytes before any reading
            ++compared;
            const auto fast = readDeltaChunk(json, &memo);
            // Handing a damaged chunk on is always allowed; only accepted ones have something to
            // prove.
            if (!fast)
                continue;
            ++accepted;
            const auto full = fullReading(json);
            // Taking a chunk that the full reading skips is as much a failure as reading it
            // differently.
            if (!full || !(*fast == *full))
                QFAIL(qPrintable(QStringLiteral("read differently: %1\none pass: %2\nfull:     %3")
                                     .arg(QString::fromUtf8(json), describe(fast), describe(full))));
        }
        // Printed on success too, so a drift towards the limits below can be seen early. With
        // 15000 compared, between 1501 and 13499 must have been accepted.
        qInfo("%d of %d damaged chunks read in one pass", accepted, compared);
        // Both kinds of outcome must be well represented, or the comparison proves little.
        QVERIFY2(accepted > compared / 10 && accepted < compared * 9 / 10, qPrintable(QStringLiteral("%1 of %2").arg(accepted).arg(compared)));
    }
};

TESSARY_TEST_CLASS(DeltaChunkReaderTest)
#include "deltachunkreadertest.moc"
