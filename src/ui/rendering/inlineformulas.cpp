#include "inlineformulas.h"

#include <cmath>

namespace tessary::ui {

namespace {
const QString urlPrefix = QStringLiteral("image://math/");
}

InlineFormulas::InlineFormulas(QObject *parent)
    : QObject(parent)
{
}

void InlineFormulas::setRenderer(MathRenderer *renderer)
{
    if (renderer == m_renderer)
        return;
    m_renderer = renderer;
    m_known.clear();
    m_pending.clear();
}

void InlineFormulas::setStyle(const Style &style)
{
    if (style == m_style)
        return;
    m_style = style;
    m_known.clear();
    m_pending.clear();
}

std::optional<MathRequest> InlineFormulas::requestFor(const QString &tex) const
{
    // Made from the URL the renderer builds, so that the request is the one the image provider
    // will read back from the text (sizes clamped, colour without alpha).
    const QString url = m_renderer->imageUrl(tex, false, m_style.color, m_style.pixelSize, m_style.devicePixelRatio);
    return MathRequest::fromImageId(url.mid(urlPrefix.size()));
}

FormulaImage InlineFormulas::imageOf(const MathRequest &request, const MathImage &image) const
{
    if (!image.error.isEmpty())
        return FormulaImage{urlPrefix + request.imageId(), image.size, image.error};
    // The text draws the image's centre up to 0.4 em (a short line) or down to 0.1 em (a line
    // made tall by a formula) above the baseline, and FormulaImages places the formula's
    // baseline on the text's: room below the centre for the depth plus the larger raise, and
    // above it for the rest minus the smaller one.
    const qreal em = request.pixelSize;
    const qreal half = image.size.height() / 2;
    const qreal height = std::max(2 * (image.depth + 0.4 * em), 2 * (half - 0.1 * em));
    return FormulaImage{urlPrefix + request.imageId(), QSizeF(image.size.width(), std::ceil(height)), image.error};
}

std::optional<FormulaImage> InlineFormulas::image(const Formula &formula)
{
    if (!m_renderer)
        return std::nullopt;
    const std::optional<MathRequest> request = requestFor(formula.tex);
    if (!request)
        return std::nullopt;
    const QString key = request->cacheKey();
    if (const auto known = m_known.constFind(key); known != m_known.cend())
        return *known;
    if (const std::optional<MathImage> cached = m_renderer->cached(*request)) {
        const FormulaImage image = imageOf(*request, *cached);
        m_known.insert(key, image);
        return image;
    }
    if (!m_pending.contains(key)) {
        m_pending.insert(key);
        render(*request);
    }
    return std::nullopt;
}

QCoro::Task<> InlineFormulas::render(MathRequest request)
{
    QPointer<InlineFormulas> self(this);
    const MathImage image = co_await m_renderer->render(request);
    if (!self)
        co_return;
    const QString key = request.cacheKey();
    // Asked for under a style or renderer since replaced: nobody waits for it any more.
    if (!m_pending.remove(key))
        co_return;
    m_known.insert(key, imageOf(request, image));
    Q_EMIT rendered();
}

} // namespace tessary::ui
