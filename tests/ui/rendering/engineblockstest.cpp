// The block model with the real script engines: inline formulas become images once rendered,
// display formulas get image URLs, code is highlighted off the GUI thread.

#include "ui/rendering/blocklistmodel.h"

#include "codehighlighter.h"
#include "textengines.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;

namespace {
constexpr int slow = 60000; // MathJax loads in about a second; a loaded machine takes longer

QString html(const BlockListModel &model, int row)
{
    return model.data(model.index(row), BlockListModel::HtmlRole).toString();
}
QString highlighted(const BlockListModel &model, int row)
{
    return model.data(model.index(row), BlockListModel::HighlightedRole).toString();
}
QString image(const BlockListModel &model, int row)
{
    return model.data(model.index(row), BlockListModel::ImageRole).toString();
}
} // namespace

class EngineBlocksTest : public QObject
{
    Q_OBJECT

    TextEngines *m_engines = nullptr;

    // A model as MessageContent sets it up.
    std::unique_ptr<BlockListModel> makeModel(const QString &content)
    {
        auto model = std::make_unique<BlockListModel>();
        model->classBegin();
        model->setInterval(std::chrono::milliseconds(0));
        model->setStyleSettleTime(std::chrono::milliseconds(50));
        model->setEngines(m_engines);
        model->setTextColor(QColor(QStringLiteral("#201a1c")));
        model->setErrorColor(QColor(QStringLiteral("#b00020")));
        model->setFontPixelSize(16);
        model->setDevicePixelRatio(2);
        model->setContent(content);
        model->componentComplete();
        return model;
    }

private Q_SLOTS:
    void initTestCase() { m_engines = new TextEngines(this); }

    void inlineFormulas_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("before"); // the first row's HTML at once: the source
        QTest::addColumn<QString>("after"); // a pattern its HTML matches once rendered
        const QString img = QStringLiteral(
            "<img src=\"image://math/inline/201a1c/16/2/%1\" alt=\"%2\" width=\"\\d+\" height=\"\\d+\" "
            "style=\"vertical-align: middle\" />");
        QTest::newRow("fraction in prose") << "half: $\\frac{1}{2}$."
                                           << "<p>half: <code>$\\frac{1}{2}$</code>.</p>"
                                           << "<p>half: "
                + img.arg(
                    QRegularExpression::escape("%5Cfrac%7B1%7D%7B2%7D"), QRegularExpression::escape("\\frac{1}{2}"))
                + "\\.</p>";
        QTest::newRow("invalid TeX in the error colour")
            << "bad \\(\\frac{1}{\\)"
            << "<p>bad <code>\\(\\frac{1}{\\)</code></p>"
            << QRegularExpression::escape("<p>bad <code style=\"color: #b00020\">\\(\\frac{1}{\\)</code></p>");
        QTest::newRow("in a table cell") << "| x |\n|---|\n| $x^2$ |" << QString()
                                         << ".*<td align=\"left\">" + img.arg("x%5E2", "x\\^2") + "</td>.*";
    }
    void inlineFormulas()
    {
        QFETCH(QString, content);
        QFETCH(QString, before);
        QFETCH(QString, after);
        auto model = makeModel(content);
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model->rowCount(), 1);
        if (!before.isEmpty())
            QCOMPARE(html(*model, 0), before);
        const QRegularExpression pattern(QLatin1Char('^') + after + QLatin1Char('$'));
        QTRY_VERIFY2_WITH_TIMEOUT(pattern.match(html(*model, 0)).hasMatch(), qPrintable(html(*model, 0)), slow);
    }

    void inlineFormulaSizeFollowsTheText()
    {
        auto model = makeModel("$\\sum_{i=1}^{n} i$");
        const QRegularExpression size(QStringLiteral("width=\"(\\d+)\" height=\"(\\d+)\""));
        QTRY_VERIFY_WITH_TIMEOUT(size.match(html(*model, 0)).hasMatch(), slow);
        const auto small = size.match(html(*model, 0));
        // A sum with limits, inline, at 16 px: wider than a glyph, about a line or two high.
        QVERIFY2(small.captured(1).toInt() > 16 && small.captured(2).toInt() >= 16 && small.captured(2).toInt() < 80,
            qPrintable(small.captured(0)));
        model->setFontPixelSize(32);
        QVERIFY(!html(*model, 0).contains("/32/")); // waits for the style to settle
        QTRY_VERIFY_WITH_TIMEOUT(size.match(html(*model, 0)).hasMatch() && html(*model, 0).contains("/32/"), slow);
        const auto large = size.match(html(*model, 0));
        QVERIFY(large.captured(1).toInt() > small.captured(1).toInt() * 3 / 2);
    }

    void displayFormulaUrls()
    {
        auto model = makeModel("$$\\begin{pmatrix}a & b\\\\ c & d\\end{pmatrix}$$\n\n> $$x$$");
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(image(*model, 0),
            "image://math/display/201a1c/16/2/%5Cbegin%7Bpmatrix%7Da%20%26%20b%5C%5C%20c%20%26%20d%5Cend%7Bpmatrix%7D");
        auto *quote = qobject_cast<BlockListModel *>(
            model->data(model->index(1), BlockListModel::BlocksRole).value<QObject *>());
        QVERIFY(quote);
        QCOMPARE(image(*quote, 0), "image://math/display/201a1c/16/2/x");

        // A theme change eases the colours: the URLs change once, when the colour has settled.
        QSignalSpy changes(model.get(), &QAbstractItemModel::dataChanged);
        for (const char *step : {"#504a4c", "#a09a9c", "#ece0e3"})
            model->setTextColor(QColor(QLatin1String(step)));
        QVERIFY(changes.isEmpty());
        QTRY_COMPARE(image(*model, 0).section('/', 4, 4), "ece0e3");
        QCOMPARE(image(*quote, 0), "image://math/display/ece0e3/16/2/x");

        model->setEngines(nullptr);
        QCOMPARE(image(*model, 0), QString());
    }

    void codeIsHighlightedOffTheGuiThread()
    {
        const QString code = QStringLiteral("int main() { return 0; }");
        auto model = makeModel(
            "```cpp\n" + code + "\n```\n\n```no-such-language\nint x;\n```\n\n> ```js\n> let a = 1;\n> ```");
        QCOMPARE(model->rowCount(), 3);
        QVERIFY(highlighted(*model, 0).isEmpty()); // plain until the worker is done
        QTRY_VERIFY_WITH_TIMEOUT(highlighted(*model, 0).contains("<span class=\"hljs-type\">int</span>"), slow);
        auto *quote = qobject_cast<BlockListModel *>(
            model->data(model->index(2), BlockListModel::BlocksRole).value<QObject *>());
        QTRY_VERIFY_WITH_TIMEOUT(highlighted(*quote, 0).contains("<span class=\"hljs-keyword\">let</span>"), slow);
        QCOMPARE(highlighted(*model, 1), QString()); // an unknown language is never guessed

        // The code grows while it streams: what was highlighted stays, the rest shows plain
        // after it until its own highlight is back.
        const QString before = highlighted(*model, 0);
        model->setContent("```cpp\n" + code
            + "\nreturn x < 1;\n```\n\n```no-such-language\nint x;\n```\n\n> ```js\n> let a = 1;\n> ```");
        QCOMPARE(highlighted(*model, 0), before + "\nreturn x &lt; 1;");
        QTRY_VERIFY_WITH_TIMEOUT(
            highlighted(*model, 0).endsWith(
                "\n<span class=\"hljs-keyword\">return</span> x &lt; <span class=\"hljs-number\">1</span>;"),
            slow);
        // The language changing drops the old highlight at once.
        model->setContent("```python\n" + code + "\n```");
        QVERIFY(highlighted(*model, 0).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!highlighted(*model, 0).isEmpty(), slow);
        QVERIFY(highlighted(*model, 0) != before);
    }
};

QTEST_MAIN(EngineBlocksTest)
#include "engineblockstest.moc"
