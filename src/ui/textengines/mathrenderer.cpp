/*
 * Describes a formula as an image address and back again, and gives C++ callers the drawn image as
 * an awaitable. The address doubles as the cache key, so images asked for by URL and through
 * render() share entries in the same core.
 */
#include "mathrenderer.h"

#include "base/oneshot.h"
#include "mathcore.h"

#include <QCoreApplication>
#include <QUrl>

namespace tessary::ui {

namespace {
constexpr int minPixelSize = 4;
constexpr int maxPixelSize = 256;
constexpr qreal minRatio = 0.5;
constexpr qreal maxRatio = 8;
} // namespace

// TeX "x/2" in display mode, colour #1a2b3c, size 16 and ratio 2 gives
// "display/1a2b3c/16/2/x%2F2". The TeX is filled in last, so that its percent codes are not taken
// for place markers.
QString MathRequest::imageId() const
{
    return QStringLiteral("%1/%2/%3/%4/%5")
        .arg(display ? QStringLiteral("display") : QStringLiteral("inline"), color.name(QColor::HexRgb).mid(1))
        .arg(pixelSize)
        .arg(devicePixelRatio)
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(tex)));
}

std::optional<MathRequest> MathRequest::fromImageId(const QString &id)
{
    // Qt Quick hands the id over partly decoded; "%25" stays encoded, so decoding once more is safe.
    const QStringList parts = id.split(QLatin1Char('/'));
    // More than five parts are fine: a slash that arrives decoded within the TeX splits it
    // further.
    if (parts.size() < 5)
        return std::nullopt;
    MathRequest request;
    if (parts[0] == QLatin1String("display"))
        request.display = true;
    else if (parts[0] != QLatin1String("inline"))
        return std::nullopt;
    // QColor also reads "#" with other numbers of digits; this keeps to rrggbb. Six characters
    // that are not hex give an invalid colour, refused below.
    if (parts[1].size() != 6)
        return std::nullopt;
    request.color = QColor(QLatin1Char('#') + parts[1]);
    bool sizeOk = false;
    bool ratioOk = false;
    request.pixelSize = parts[2].toInt(&sizeOk);
    request.devicePixelRatio = parts[3].toDouble(&ratioOk);
    // The ratio's lower bound is written as a negated comparison so that NaN, which fails every
    // comparison, is refused as well.
    if (!request.color.isValid() || !sizeOk || !ratioOk || request.pixelSize < minPixelSize
        || request.pixelSize > maxPixelSize || !(request.devicePixelRatio >= minRatio)
        || request.devicePixelRatio > maxRatio)
        return std::nullopt;
    // Takes everything from the fifth part on, slashes included: "display/1a2b3c/16/2/a/b" gives
    // "a/b".
    const QString encoded = id.section(QLatin1Char('/'), 4);
    request.tex = QUrl::fromPercentEncoding(encoded.toUtf8());
    return request;
}

QString MathRequest::cacheKey() const
{
    return imageId();
}

MathRenderer::MathRenderer(std::shared_ptr<MathCore> core, QObject *parent)
    : QObject(parent)
    , m_core(std::move(core))
{
}

MathRenderer::~MathRenderer() = default;

QString MathRenderer::imageUrl(const QString &tex, bool display, const QColor &color, int pixelSize,
                               qreal devicePixelRatio) const
{
    // Clamps to the limits fromImageId() checks, so a size of 300 becomes 256 instead of an
    // address that is refused.
    const MathRequest request{tex, display, color, std::clamp(pixelSize, minPixelSize, maxPixelSize),
                              std::clamp(devicePixelRatio, minRatio, maxRatio)};
    return QStringLiteral("image://math/") + request.imageId();
}

std::optional<MathImage> MathRenderer::cached(const MathRequest &request) const
{
    return m_core->cached(request);
}

QCoro::Task<MathImage> MathRenderer::render(MathRequest request)
{
    // A cached image is returned without suspending.
    if (auto image = m_core->cached(request))
        co_return *image;
    OneShot<MathImage> result;
    m_core->request(request, [result](const MathImage &image) {
        // Settled on the GUI thread, where the awaiting coroutine runs.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [result, image] { result.setValue(image); });
    });
    co_return co_await result.wait();
}

} // namespace tessary::ui
