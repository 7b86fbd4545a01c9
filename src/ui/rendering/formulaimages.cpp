#include "formulaimages.h"

#include "mathrenderer.h"
#include "textengines.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QtMath>

#include <cmath>

namespace tessary::ui {

namespace {
const QString urlPrefix = QStringLiteral("image://math/");
constexpr QChar objectReplacement(0xFFFC);

// How far above the baseline Qt Quick puts the centre of a middle-aligned image at `position`
// in `block`: half the difference of its line's ascent and descent.
qreal centreRaise(const QTextBlock &block, int position, const QTextCharFormat &format)
{
    if (const QTextLayout *layout = block.layout(); layout && layout->lineCount() > 0) {
        if (const QTextLine line = layout->lineForTextPosition(position - block.position()); line.isValid())
            return (line.ascent() - line.descent()) / 2;
    }
    // Not laid out yet: a line of this text with nothing taller in it.
    const QFontMetricsF metrics(format.font());
    return (metrics.ascent() - metrics.descent()) / 2;
}

// `formula` (its baseline at its centre) in an image of `size`, its baseline `shift` below the
// centre, on whole device pixels.
QImage placed(const QImage &formula, QSizeF size, qreal shift)
{
    const qreal ratio = formula.devicePixelRatio();
    QImage image(QSize(qCeil(size.width() * ratio), qCeil(size.height() * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    const QSizeF own = formula.deviceIndependentSize();
    const qreal y = std::round((size.height() / 2 + shift - own.height() / 2) * ratio) / ratio;
    const qreal x = std::round((size.width() - own.width()) / 2 * ratio) / ratio;
    QPainter painter(&image);
    painter.drawImage(QPointF(x, y), formula);
    return image;
}
} // namespace

FormulaImages::FormulaImages(QObject *parent)
    : QObject(parent)
{
}

FormulaImages::~FormulaImages() = default;

bool FormulaImages::isFormulaUrl(const QString &url)
{
    return url.startsWith(urlPrefix);
}

QTextDocument *FormulaImages::textDocument() const
{
    return m_document ? m_document->textDocument() : nullptr;
}

void FormulaImages::setDocument(QQuickTextDocument *document)
{
    if (document == m_document)
        return;
    if (m_connected)
        disconnect(m_connected, nullptr, this, nullptr);
    m_document = document;
    m_connected = textDocument();
    m_rendering.clear();
    m_given.clear();
    // Emitted while the new text is set, before the item draws it: the images are in place by
    // the time the document is asked for them.
    if (m_connected) {
        connect(m_connected, &QTextDocument::contentsChanged, this, &FormulaImages::scan);
        // Lines may change as the text is wrapped anew; queued, as the item is laying it out.
        connect(m_connected->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                &FormulaImages::scan, Qt::QueuedConnection);
    }
    scan();
    Q_EMIT documentChanged();
}

void FormulaImages::setEngines(TextEngines *engines)
{
    if (engines == m_engines)
        return;
    m_engines = engines;
    m_images.clear();
    m_given.clear();
    m_rendering.clear();
    scan();
    Q_EMIT enginesChanged();
}

bool FormulaImages::give(QTextDocument *document, const QString &url, const QImage &formula, QSizeF size, qreal shift)
{
    auto given = m_given.find(url);
    const bool changed = given != m_given.end() && std::abs(given->shift - shift) >= 0.25;
    if (given == m_given.end() || changed)
        given = m_given.insert(url, Given{shift, placed(formula, size, shift)});
    document->addResource(QTextDocument::ImageResource, QUrl(url), given->image);
    return changed;
}

void FormulaImages::scan()
{
    if (m_scanning)
        return;
    m_scanning = true;
    QTextDocument *document = textDocument();
    QString text;
    bool redraw = false;
    if (document) {
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (block != document->begin())
                text += QLatin1Char('\n');
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextCharFormat format = fragment.charFormat();
                const QString name = format.isImageFormat() ? format.toImageFormat().name() : QString();
                if (!isFormulaUrl(name)) {
                    text += fragment.text();
                    continue;
                }
                const std::optional<MathRequest> request = MathRequest::fromImageId(name.mid(urlPrefix.size()));
                if (!request) {
                    text += fragment.text();
                    continue;
                }
                // One fragment holds one replacement character per image of the same format.
                for (qsizetype i = 0; i < fragment.length(); ++i)
                    text += request->tex;
                if (!m_engines)
                    continue;
                const QTextImageFormat imageFormat = format.toImageFormat();
                const QSizeF size(imageFormat.width(), imageFormat.height());
                const qreal shift = centreRaise(block, fragment.position(), format);
                if (const auto known = m_images.constFind(name); known != m_images.cend()) {
                    redraw = give(document, name, *known, size, shift) || redraw;
                } else if (const std::optional<MathImage> image = m_engines->math()->cached(*request)) {
                    // A formula that failed has no image; the text already shows its source.
                    if (!image->image.isNull()) {
                        m_images.insert(name, image->image);
                        give(document, name, image->image, size, shift);
                    }
                } else if (!m_rendering.contains(name)) {
                    m_rendering.insert(name);
                    renderMissing(name, *request);
                }
            }
        }
    }
    m_scanning = false;
    text.remove(objectReplacement);
    if (text != m_text) {
        m_text = text;
        Q_EMIT textChanged();
    }
    // The item draws the document again only when told that its contents changed.
    if (redraw && document)
        document->markContentsDirty(0, document->characterCount());
}

QCoro::Task<> FormulaImages::renderMissing(QString url, MathRequest request)
{
    QPointer<FormulaImages> self(this);
    QPointer<TextEngines> engines = m_engines;
    const MathImage image = co_await engines->math()->render(request);
    if (!self || !m_rendering.remove(url) || m_engines != engines)
        co_return;
    QTextDocument *document = textDocument();
    if (!document || image.image.isNull())
        co_return;
    m_images.insert(url, image.image);
    m_given.remove(url);
    scan();
    document->markContentsDirty(0, document->characterCount());
}

} // namespace tessary::ui
