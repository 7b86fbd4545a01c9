/*
 * Turns a formula's SVG into a transparent image. The viewBox gives the size and baseline, which
 * are scaled to logical pixels, padded for inline use and held against the limits before an image
 * is allocated. Each failure returns a null image with an error text.
 */
#include "svgformula.h"

#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <cmath>

namespace tessary::ui {

namespace {
// Larger formulas are refused rather than drawn into an image of hundreds of megabytes.
constexpr qreal maxLogicalExtent = 4096;
constexpr qreal maxDeviceExtent = 8192;
} // namespace

MathImage drawSvgFormula(const QString &svg, const MathRequest &request)
{
    static const QRegularExpression viewBoxPattern(QStringLiteral(R"re(viewBox="([-\d.e]+) ([-\d.e]+) ([\d.e]+) ([\d.e]+)")re"));
    const auto match = viewBoxPattern.match(svg);
    if (!match.hasMatch())
        return {{}, {}, 0, QStringLiteral("the formula's image has no size")};
    const qreal minY = match.captured(2).toDouble();
    const qreal width = match.captured(3).toDouble();
    const qreal height = match.captured(4).toDouble();
    const qreal em = request.pixelSize;
    // minY is the top edge, negative above the baseline. With minY -750, height 1000 and 16 pixels
    // to the em, ascent is 12 and depth 4.
    const qreal ascent = -minY / 1000 * em;
    const qreal depth = (minY + height) / 1000 * em;
    const QSizeF formula(width / 1000 * em, height / 1000 * em);

    // Inline: pad above or below so the baseline (ascent from the top) sits at the centre.
    const qreal padTop = request.display ? 0 : std::max<qreal>(0, depth - ascent);
    // The shorter side is padded: ascent 12 and depth 4 give 8 below, so the image is 24 high with
    // the baseline at 12.
    const qreal padBottom = request.display ? 0 : std::max<qreal>(0, ascent - depth);
    const QSizeF logical(std::ceil(formula.width()), std::ceil(formula.height() + padTop + padBottom));
    if (logical.width() > maxLogicalExtent || logical.height() > maxLogicalExtent
        || logical.width() * request.devicePixelRatio > maxDeviceExtent
        || logical.height() * request.devicePixelRatio > maxDeviceExtent)
        return {{}, {}, 0, QStringLiteral("the formula is too large to draw")};

    QString coloured = svg;
    coloured.replace(QStringLiteral("currentColor"), request.color.name(QColor::HexRgb));
    QSvgRenderer renderer(coloured.toUtf8());
    if (!renderer.isValid())
        return {{}, {}, 0, QStringLiteral("the formula's image cannot be drawn")};

    // Rounded up again after scaling: 11 logical pixels at ratio 1.25 make 14. The minimum of 1
    // avoids a null image for an empty formula.
    const QSize pixels(std::max(1, int(std::ceil(logical.width() * request.devicePixelRatio))),
                       std::max(1, int(std::ceil(logical.height() * request.devicePixelRatio))));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(request.devicePixelRatio, request.devicePixelRatio);
        renderer.render(&painter, QRectF(QPointF(0, padTop), formula));
    }
    // Set after painting, because QPainter would apply the image's ratio on top of the scale
    // above.
    image.setDevicePixelRatio(request.devicePixelRatio);
    return {image, logical, depth, {}};
}

} // namespace tessary::ui
