// The o200k_base token counter against the reference tokenizer's counts (kept as fixture data,
// made by assets/bundle/reference-token-counts.mjs), and its refusal of damaged rank data.

#include "llm/tokencounter.h"
#include "base/errors.h"
#include "support/testmain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tessary;

// Counts and ranks from the built-in o200k() counter are held against stored reference values, and
// counters built from hand-made rank data must throw. That data consists of a magic, a pattern
// with its length in front, a token count and tokens with a length byte each; the rows break it at
// different places. The last test looks at pcrePattern() alone, which adapts a JavaScript pattern
// for QRegularExpression.
class TokenCounterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchesReferenceCounts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QFile file(QStringLiteral(TESSARY_SOURCE_DIR "/tests/fixtures/tokens/reference-counts.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).array();
        // Unreadable JSON would give an empty array and so no rows; this check turns that into a
        // failure.
        QVERIFY(cases.size() > 20);
        for (const QJsonValue &value : cases) {
            const QJsonObject entry = value.toObject();
            QString text = entry.value(QLatin1String("text")).toString();
            // Long inputs are stored as a unit and a number of repeats, and the result takes the
            // place of the text.
            if (entry.contains(QLatin1String("repeat"))) {
                const QJsonObject repeat = entry.value(QLatin1String("repeat")).toObject();
                text = repeat.value(QLatin1String("unit"))
                           .toString()
                           .repeated(repeat.value(QLatin1String("times")).toInt());
            }
            // A missing count becomes -1, which no text can have, so the row fails instead of
            // matching an empty text by chance.
            QTest::newRow(qPrintable(entry.value(QLatin1String("name")).toString()))
                << text << entry.value(QLatin1String("count")).toInt(-1);
        }
    }
    void matchesReferenceCounts()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        QCOMPARE(TokenCounter::o200k().count(text), expected);
    }

    void loadsTheWholeVocabulary()
    {
        QCOMPARE(TokenCounter::o200k().vocabularySize(), 199998);
        // Ranks come back as the reference numbers them: "hello" and " world" are single tokens.
        QCOMPARE(TokenCounter::o200k().encode(u"hello world"), (std::vector<quint32>{24912, 2375}));
    }

    // The reference encodes a lone surrogate as U+FFFD; PCRE would refuse the whole text.
    void loneSurrogatesCountAsReplacementCharacters()
    {
        // One high and one low surrogate, each without its partner, cover both kinds.
        const QString lone = QStringLiteral("ab") + QChar(0xD800) + QStringLiteral("cd ") + QChar(0xDC00);
        const QString replaced = QStringLiteral("ab\uFFFDcd \uFFFD");
        QCOMPARE(TokenCounter::o200k().encode(lone), TokenCounter::o200k().encode(replaced));
        // Two empty results would also be equal, so this makes sure that something was encoded.
        QVERIFY(TokenCounter::o200k().count(lone) > 2);
    }

    void refusesDamagedRankData_data()
    {
        QTest::addColumn<QByteArray>("data");
        const QByteArray pattern = "\\s+|\\S+";
        // The number is copied in the byte order of the machine.
        const auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
        // The head is well formed, so rows built on it can only fail in the token part that
        // follows.
        const QByteArray head = QByteArray("TKRANKS1") + u32(quint32(pattern.size())) + pattern;
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("other magic") << QByteArray("TKRANKS9") + u32(0) + u32(0);
        // The length claims 1000 bytes, but only 7 follow.
        QTest::newRow("pattern past the end") << QByteArray("TKRANKS1") + u32(1000) + pattern;
        // Three tokens are announced and one follows. The literal is split because "\x01a" would
        // be read as the single byte 0x1A.
        QTest::newRow("count past the end") << head + u32(3)
                + QByteArray("\x01"
                             "a");
        // The token claims 5 bytes and has 2.
        QTest::newRow("token past the end") << head + u32(1)
                + QByteArray("\x05"
                             "ab");
        // The size is given because a plain "\0" literal would count as an empty string.
        QTest::newRow("empty token") << head + u32(1) + QByteArray(1, '\0');
        // Lengths, count and token are correct here, so only compiling the pattern can fail.
        const QByteArray bad = "[unclosed";
        QTest::newRow("pattern that does not compile") << QByteArray("TKRANKS1") + u32(quint32(bad.size())) + bad
                + u32(1)
                + QByteArray("\x01"
                             "a");
    }
    void refusesDamagedRankData()
    {
        QFETCH(QByteArray, data);
        QVERIFY_THROWS_EXCEPTION(GeneralError, TokenCounter{data});
    }

    // JavaScript's \s takes U+FEFF and leaves U+180E; an escaped backslash stays one.
    void patternKeepsJavaScriptWhiteSpace()
    {
        // The pattern has \s both inside and outside a character class, as the two places need
        // different replacements.
        const QRegularExpression spaces(TokenCounter::pcrePattern(QStringLiteral("^[\\s]\\s$")));
        QVERIFY(spaces.match(QStringLiteral("\uFEFF\u3000")).hasMatch());
        QVERIFY(!spaces.match(QStringLiteral("\u180E ")).hasMatch());
        // After C++ unescaping the pattern is ^\\s$, a literal backslash followed by the letter s,
        // which must not be taken for white space.
        const QRegularExpression escaped(TokenCounter::pcrePattern(QStringLiteral("^\\\\s$")));
        QVERIFY(escaped.match(QStringLiteral("\\s")).hasMatch());
        // A negated \S inside a class is refused with an exception instead of being translated.
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, TokenCounter::pcrePattern(QStringLiteral("[\\S]")));
    }
};

TESSARY_TEST_CLASS(TokenCounterTest)
#include "tokencountertest.moc"
