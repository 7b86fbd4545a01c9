/*
 * Draws TeX formulas and checks the resulting images for size, pixel ratio, colour and baseline,
 * and the errors for TeX that cannot be drawn. Most tests hand a MathRequest straight to the
 * renderer and wait for the MathImage. The way through a URL is covered in steps: imageUrl() must
 * be undone by MathRequest::fromImageId(), malformed ids must be refused, and last a QML Image
 * loads formulas through the installed provider. All tests share one TextEngines, so a formula
 * drawn in one may already be cached in a later one.
 */
#include "mathrenderer.h"
#include "support/coroutinetest.h"
#include "textengines.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QQuickItem>
#include <QTest>
#include <QTimer>

namespace tessary::ui {

namespace {
// One near black and one near white, about 200 apart in each channel, so a formula drawn in the
// wrong one cannot pass the tolerance of 12 in inkMatching().
const QColor lightText(QStringLiteral("#1d1b20"));
const QColor darkText(QStringLiteral("#e6e0e9"));

// The share of clearly inked pixels whose colour (alpha aside) is the requested one; every
// pixel of a one-colour drawing is, up to rounding at the antialiased edges.
double inkMatching(const QImage &image, const QColor &colour)
{
    // ARGB32 keeps the channels unmultiplied by alpha, so a half transparent edge pixel of the
    // dark theme's text still reads near 230, 224, 233 and not half of that.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    int matching = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            // Undoing a premultiplied alpha loses precision as alpha falls: at alpha 10 one step
            // of a channel is worth about 25, at 96 less than 3. Fainter pixels would therefore
            // miss the tolerance through rounding alone.
            if (qAlpha(pixel) < 96)
                continue;
            ++inked;
            matching += std::abs(qRed(pixel) - colour.red()) <= 12 && std::abs(qGreen(pixel) - colour.green()) <= 12
                && std::abs(qBlue(pixel) - colour.blue()) <= 12;
        }
    }
    // Fewer than 20 inked pixels count as no match, so a blank image fails the caller's check and
    // 0 / 0 does not arise.
    return inked < 20 ? 0 : double(matching) / inked;
}
} // namespace

class MathTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_engines = std::make_unique<TextEngines>(); }
    void cleanupTestCase() { m_engines.reset(); }

    void rendersFormulas_data()
    {
        QTest::addColumn<QString>("tex");
        QTest::addColumn<bool>("display");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<qreal>("ratio");
        // Plausible logical size in em: minimum and maximum width, minimum and maximum height.
        QTest::addColumn<QRectF>("bounds");
        const QString fraction = QStringLiteral("\\frac{a+b}{2}");
        const QString sum = QStringLiteral("\\sum_{i=1}^{n} i^2");
        // Four backslashes in the source are two in the TeX, which is its row separator.
        const QString matrix = QStringLiteral("\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}");
        QTest::newRow("inline fraction, light") << fraction << false << lightText << 1.0 << QRectF(1, 1.5, 3, 4);
        QTest::newRow("inline fraction, dark, dpr 2") << fraction << false << darkText << 2.0 << QRectF(1, 1.5, 3, 4);
        QTest::newRow("display sum, light") << sum << true << lightText << 1.0 << QRectF(2, 2.5, 4, 3);
        QTest::newRow("display sum, dark, dpr 1.5") << sum << true << darkText << 1.5 << QRectF(2, 2.5, 4, 3);
        QTest::newRow("display matrix, light") << matrix << true << lightText << 1.0 << QRectF(2.5, 2, 4, 3);
        QTest::newRow("inline matrix, dark") << matrix << false << darkText << 1.0 << QRectF(2.5, 2, 4, 4);
    }

    void rendersFormulas()
    {
        QFETCH(QString, tex);
        QFETCH(bool, display);
        QFETCH(QColor, colour);
        QFETCH(qreal, ratio);
        QFETCH(QRectF, bounds);
        const int em = 16;
        const MathRequest request{tex, display, colour, em, ratio};
        const MathImage image = test::runTask(m_engines->math()->render(request));
        // A failure arrives as text inside the result, so it is checked first and printed as the
        // reason.
        QVERIFY2(image.error.isEmpty(), qPrintable(image.error));
        QVERIFY(!image.image.isNull());
        QCOMPARE(image.image.devicePixelRatio(), ratio);
        // The image is measured in device pixels and size in logical ones; whole pixels allow a
        // difference of up to one. A logical width of 30.4 at ratio 1.5 is 45.6, and an image 46
        // wide passes.
        QVERIFY(std::abs(image.image.width() - image.size.width() * ratio) <= 1);
        QVERIFY(std::abs(image.image.height() - image.size.height() * ratio) <= 1);
        const QSizeF inEm = image.size / em;
        // The rectangle's position is the minimum and its extent the room above it: QRectF(1, 1.5,
        // 3, 4) accepts widths from 1 to 4 em and heights from 1.5 to 5.5 em.
        QVERIFY2(inEm.width() >= bounds.x() && inEm.width() <= bounds.x() + bounds.width(),
                 qPrintable(QString::number(inEm.width())));
        QVERIFY2(inEm.height() >= bounds.y() && inEm.height() <= bounds.y() + bounds.height(),
                 qPrintable(QString::number(inEm.height())));
        QVERIFY2(inkMatching(image.image, colour) > 0.9, "the formula is not drawn in its colour");
        // Now cached, under exactly this request.
        QVERIFY(m_engines->math()->cached(request).has_value());
        // No row asks for its formula at twice the ratio in the same mode and colour, so a hit
        // here would mean that the lookup ignores the ratio and could give a sharp screen a coarse
        // image.
        QVERIFY(!m_engines->math()->cached({tex, display, colour, em, ratio * 2}).has_value());
    }

    // An inline formula's baseline is at the middle of its image, so that a middle-aligned image
    // sits on the text's baseline: a subscript hangs below the centre, a superscript rises.
    void inlineBaselineIsCentred()
    {
        // Gives the first and last row with any ink. A blank image gives {height, -1}, with top
        // below bottom, which the checks further down reject.
        const auto inkRows = [](const QImage &image) {
            int top = image.height();
            int bottom = -1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) > 0) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            return std::pair{top, bottom};
        };
        // At ratio 1 the rows are logical pixels, and size 32 makes the subscript's drop large
        // against the margins of one and two rows used below.
        const auto low = test::runTask(m_engines->math()->render({QStringLiteral("x_{1}"), false, lightText, 32, 1}));
        const auto high = test::runTask(m_engines->math()->render({QStringLiteral("x^{2}"), false, lightText, 32, 1}));
        QVERIFY(low.error.isEmpty() && high.error.isEmpty());
        QVERIFY(low.depth > 0);
        const int middle = low.image.height() / 2;
        // The two extra rows keep an antialiased edge on the baseline from passing as a subscript.
        QVERIFY(inkRows(low.image).second > middle + 2);
        QVERIFY(inkRows(high.image).first < inkRows(high.image).second);
        // The x stands on the baseline, so its lowest ink may pass the middle by no more than a
        // row of rounding.
        QVERIFY(inkRows(high.image).second <= high.image.height() / 2 + 1);
    }

    void invalidFormulasGiveErrors_data()
    {
        // An empty reason accepts any error text, as long as there is one.
        QTest::addColumn<QString>("tex");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unclosed brace") << QStringLiteral("\\frac{a") << QStringLiteral("Missing close brace");
        QTest::newRow("unknown macro") << QStringLiteral("\\nosuchmacro") << QStringLiteral("\\nosuchmacro");
        QTest::newRow("dangling superscript") << QStringLiteral("x^") << QString();
        // The macro expands to itself without end, so the renderer has to stop the expansion and
        // report an error.
        QTest::newRow("endless macro") << QStringLiteral("\\def\\x{\\x}\\x") << QString();
        QTest::newRow("too long") << QString(MathRenderer::maxTexLength + 1, QLatin1Char('x')) << QString();
    }

    void invalidFormulasGiveErrors()
    {
        QFETCH(QString, tex);
        QFETCH(QString, reason);
        const MathImage image = test::runTask(m_engines->math()->render({tex, false, lightText, 16, 1}));
        QVERIFY(image.image.isNull());
        QVERIFY(!image.error.isEmpty());
        if (!reason.isEmpty())
            QVERIFY2(image.error.contains(reason), qPrintable(image.error));
        // The engine still works afterwards.
        QVERIFY(test::runTask(m_engines->math()->render({QStringLiteral("y"), false, lightText, 16, 1})).error.isEmpty());
    }

    void imageIdRoundTrips_data()
    {
        QTest::addColumn<QString>("tex");
        QTest::newRow("plain") << QStringLiteral("a+b");
        // "/" also separates the parts of an id, "#" and "?" would end the path of a URL, and
        // "%41" would come back as "A" if it were not escaped itself.
        QTest::newRow("URL characters") << QStringLiteral("50\\% / #x ? &y %41 \\{a\\}");
        QTest::newRow("non-ASCII") << QStringLiteral("\\text{größe} = α");
    }

    void imageIdRoundTrips()
    {
        QFETCH(QString, tex);
        // The three channels differ, so swapped ones would show.
        const QString url = m_engines->math()->imageUrl(tex, true, QColor(QStringLiteral("#102030")), 20, 1.25);
        // The URL is taken apart as for an Image source: the host names the provider, and the path
        // without its leading slash is the id.
        const QUrl parsed(url);
        QCOMPARE(parsed.scheme(), QStringLiteral("image"));
        QCOMPARE(parsed.host(), QStringLiteral("math"));
        // What Qt Quick hands to the provider.
        const QString id = parsed.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
        const auto request = MathRequest::fromImageId(id);
        QVERIFY(request);
        QCOMPARE(request->tex, tex);
        QVERIFY(request->display);
        QCOMPARE(request->color, QColor(QStringLiteral("#102030")));
        QCOMPARE(request->pixelSize, 20);
        QCOMPARE(request->devicePixelRatio, 1.25);
    }

    void malformedIdsAreRefused_data()
    {
        QTest::addColumn<QString>("id");
        // Four parts, where the other rows have five: mode, colour, size, ratio and TeX. Each of
        // those rows spoils one part and leaves the rest plausible.
        QTest::newRow("too few parts") << QStringLiteral("inline/102030/16/x");
        QTest::newRow("unknown mode") << QStringLiteral("block/102030/16/1/x");
        QTest::newRow("bad colour") << QStringLiteral("inline/zz2030/16/1/x");
        QTest::newRow("huge size") << QStringLiteral("inline/102030/100000/1/x");
        QTest::newRow("zero ratio") << QStringLiteral("inline/102030/16/0/x");
        // Qt's number parsing accepts "nan", and NaN is false in each ordered comparison, so a
        // test such as ratio <= 0 alone would let it through.
        QTest::newRow("not a number") << QStringLiteral("inline/102030/16/nan/x");
    }

    void malformedIdsAreRefused()
    {
        QFETCH(QString, id);
        QVERIFY(!MathRequest::fromImageId(id));
    }

    // Through the image provider in a QML Image: the GUI thread keeps running while a formula
    // is drawn, and an invalid one ends in an error with the reason.
    void providerAnswersAsynchronously()
    {
        // The engine takes ownership of the provider. It is declared first so that it outlives the
        // component and the image made from it.
        QQmlEngine engine;
        engine.addImageProvider(QStringLiteral("math"), m_engines->createMathImageProvider());
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nImage { }", QUrl());
        std::unique_ptr<QObject> image(component.create());
        QVERIFY2(image, qPrintable(component.errorString()));

        // A formula not drawn before in this run.
        const QString url = m_engines->math()->imageUrl(QStringLiteral("\\int_0^1 x\\,dx"), true, lightText, 18, 1);
        // A zero interval timer fires on each pass of the event loop. Had the drawing blocked the
        // GUI thread, no tick would fall within the loading state and the count would stay 0.
        int ticksWhileLoading = 0;
        QTimer ticker;
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (image->property("status").toInt() == 2) // Image.Loading
                ++ticksWhileLoading;
        });
        ticker.start();
        image->setProperty("source", url);
        // Setting the source must move the status to Loading at once; if it still were Null (0),
        // this wait would end immediately and the Ready check would fail.
        QVERIFY(test::spinUntil([&] { return image->property("status").toInt() != 2; }));
        QCOMPARE(image->property("status").toInt(), 1); // Image.Ready
        QVERIFY(ticksWhileLoading > 0);
        // Wider than one em at size 18, so the Image has taken its size from a real formula.
        QVERIFY(image->property("implicitWidth").toReal() > 18);

        // Registered before the source changes, since the warning comes during loading. Qt Test
        // fails the test if an expected message does not arrive, so this also checks that the
        // reason reaches the log.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Missing close brace")));
        image->setProperty("source", m_engines->math()->imageUrl(QStringLiteral("\\frac{"), true, lightText, 18, 1));
        QVERIFY(test::spinUntil([&] { return image->property("status").toInt() != 2; }));
        QCOMPARE(image->property("status").toInt(), 3); // Image.Error
    }

private:
    std::unique_ptr<TextEngines> m_engines;
};

} // namespace tessary::ui

QTEST_MAIN(tessary::ui::MathTest)
#include "mathtest.moc"
