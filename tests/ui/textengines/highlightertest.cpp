/*
 * Puts the code highlighter through real highlighting runs and checks the HTML it returns: against
 * the output of a Node script, for names and lengths it must refuse, and as QTextDocument shows it
 * under the highlighter's own style sheet. highlight() hands back a task, which runTask turns into
 * a plain optional result, so each test reads as a straight sequence. The tests share one
 * TextEngines, made before the first and dropped after the last, along with whatever state its
 * highlighter keeps.
 */
#include "codehighlighter.h"
#include "support/coroutinetest.h"
#include "textengines.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace tessary::ui {

namespace {
// The macro is joined to the "/" literal by the compiler, so it must expand to a string literal.
// Defined as "/src", it turns "assets/x" into "/src/assets/x".
QString sourcePath(const QString &relative)
{
    return QStringLiteral(TESSARY_SOURCE_DIR "/") + relative;
}
} // namespace

// Qt Test finds the private slots through the meta-object. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per row.
class HighlighterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_engines = std::make_unique<TextEngines>(); }
    void cleanupTestCase() { m_engines.reset(); }

    // Every shipped grammar gives, in our engine, exactly what highlight.js gives under Node.
    void shippedGrammarsMatchNode()
    {
        // The directory is deleted with its content when this goes out of scope, so it must
        // outlive the reading of the reference below.
        QTemporaryDir dir;
        const QString referencePath = dir.filePath(QStringLiteral("reference.json"));
        const QString samplePath = sourcePath(QStringLiteral("assets/bundle/highlight-sample.txt"));
        QProcess node;
        // The script takes the modules directory, the sample and the output path, in this order.
        node.start(QStringLiteral(TESSARY_NODE),
                   {sourcePath(QStringLiteral("assets/bundle/highlight-reference.mjs")),
                    sourcePath(QStringLiteral("assets/node_modules")), samplePath, referencePath});
        // This also returns false when the process could not be started, so an absent Node fails
        // here and not in the exit code check.
        QVERIFY(node.waitForFinished(60000));
        QCOMPARE(node.exitCode(), 0);
        QFile referenceFile(referencePath);
        QVERIFY(referenceFile.open(QIODevice::ReadOnly));
        const QJsonObject reference = QJsonDocument::fromJson(referenceFile.readAll()).object();
        QFile sampleFile(samplePath);
        QVERIFY(sampleFile.open(QIODevice::ReadOnly));
        const QString sample = QString::fromUtf8(sampleFile.readAll());

        CodeHighlighter *highlighter = m_engines->highlighter();
        const QStringList shipped = highlighter->languages();
        // The grammars a chat most often shows must be among them.
        for (const char *common : {"bash", "cpp", "javascript", "json", "python", "rust", "sql", "typescript"})
            QVERIFY2(shipped.contains(QLatin1String(common)), common);
        // Mismatches are gathered, not asserted one by one, so that a single run names each
        // language that differs.
        QStringList differing;
        for (const QString &language : shipped) {
            // The same sample goes through each grammar, whatever language it is written in. A
            // language absent from the reference has an empty expected string, so any non-empty
            // HTML for it counts as different.
            const auto html = test::runTask(highlighter->highlight(language, sample));
            if (!html || *html != reference.value(language).toObject().value(QStringLiteral("html")).toString())
                differing.append(language);
        }
        QVERIFY2(differing.isEmpty(), qPrintable(differing.join(QStringLiteral(", "))));
        // The reference may hold more languages than are shipped; the extra ones are only counted
        // here, not compared.
        qInfo("%lld of %lld grammars shipped", static_cast<long long>(shipped.size()),
              static_cast<long long>(reference.size()));
    }

    void namesAndRefusals_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<bool>("highlighted");
        const QString code = QStringLiteral("const x = 1; // one");
        QTest::newRow("alias") << QStringLiteral("js") << code << QStringLiteral("javascript") << true;
        QTest::newRow("case and spaces") << QStringLiteral(" JavaScript ") << code << QStringLiteral("javascript") << true;
        QTest::newRow("unknown") << QStringLiteral("no-such-language") << code << QString() << false;
        QTest::newRow("empty name") << QString() << code << QString() << false;
        // One character over the limit, with a name that still resolves, so the refusal can only
        // come from the length.
        QTest::newRow("too long") << QStringLiteral("javascript")
                                  << QString(CodeHighlighter::maxCodeLength + 1, QLatin1Char('x'))
                                  << QStringLiteral("javascript") << false;
    }

    void namesAndRefusals()
    {
        QFETCH(QString, language);
        QFETCH(QString, code);
        QFETCH(QString, canonical);
        QFETCH(bool, highlighted);
        CodeHighlighter *highlighter = m_engines->highlighter();
        // For refused names the expected value is a null QString, which compares equal to an empty
        // one.
        QCOMPARE(highlighter->languageName(language), canonical);
        const auto html = test::runTask(highlighter->highlight(language, code));
        QCOMPARE(html.has_value(), highlighted);
        // The lookup uses the name as the caller wrote it, so " JavaScript " must find its result
        // without being normalised first. Refused input must leave nothing to find.
        QCOMPARE(highlighter->cached(language, code).has_value(), highlighted);
        if (highlighted)
            QVERIFY(html->contains(QStringLiteral("<span class=\"hljs-keyword\">const</span>")));
    }

    // Markup in code stays text: the HTML escapes it, so rich text shows it literally.
    void codeIsEscaped()
    {
        // The string holds a tag and an entity. Unescaped, the tags would vanish and the entity
        // would shrink, leaving let s = "&"; as the plain text.
        const QString code = QStringLiteral("let s = \"<b>&amp;</b>\";");
        const auto html = test::runTask(m_engines->highlighter()->highlight(QStringLiteral("javascript"), code));
        QVERIFY(html);
        QTextDocument document;
        document.setHtml(QStringLiteral("<pre>") + *html + QStringLiteral("</pre>"));
        QCOMPARE(document.toPlainText(), code);
    }

    // The class colours reach Qt's rich text, including spans with two classes.
    void styleSheetColoursTheSpans_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light theme") << false;
        QTest::newRow("dark theme") << true;
    }

    void styleSheetColoursTheSpans()
    {
        QFETCH(bool, dark);
        CodeHighlighter *highlighter = m_engines->highlighter();
        const QString code = QStringLiteral("function square(x) { return x * 2; } // twice");
        const auto html = test::runTask(highlighter->highlight(QStringLiteral("javascript"), code));
        QVERIFY(html);
        // Makes sure the sample really yields a span with two classes; otherwise the title colour
        // below would not test that case.
        QVERIFY(html->contains(QStringLiteral("class=\"hljs-title function_\"")));
        QTextDocument document;
        document.setHtml(QStringLiteral("<html><head><style>") + highlighter->styleSheet(dark)
                         + QStringLiteral("</style></head><body><pre>") + *html + QStringLiteral("</pre></body></html>"));
        // charFormat() describes the character before the cursor, hence the + 1: "square" starts
        // at 9, so position 10 reads its "s". Offsets in the code match document positions because
        // the code is a single line and the document's only text.
        const auto colourAt = [&](const QString &word) {
            QTextCursor cursor(&document);
            cursor.setPosition(code.indexOf(word) + 1);
            return cursor.charFormat().foreground().color();
        };
        const QColor keyword = colourAt(QStringLiteral("return"));
        const QColor title = colourAt(QStringLiteral("square"));
        const QColor comment = colourAt(QStringLiteral("twice"));
        // "x *" finds the x in the body at 28; a bare "x" would find the parameter at 16, which a
        // grammar may colour by itself.
        const QColor plain = colourAt(QStringLiteral("x *"));
        // A format without a foreground still gives a valid black, so validity alone would not
        // show that a rule was applied; the comparison with plain text does.
        QVERIFY(keyword.isValid() && keyword != plain);
        QVERIFY(title.isValid() && title != plain && title != keyword);
        QVERIFY(comment.isValid() && comment != plain);
        // The two themes differ.
        QVERIFY(highlighter->styleSheet(dark) != highlighter->styleSheet(!dark));
    }

private:
    std::unique_ptr<TextEngines> m_engines;
};

} // namespace tessary::ui

// The class is declared in a .cpp, so moc's output has to be included below for its meta-object to
// be defined.
QTEST_MAIN(tessary::ui::HighlighterTest)
#include "highlightertest.moc"
