#pragma once

// Inline formulas as images inside a message's rich text. Rich text needs an image's size when
// the text is written, so a formula shows as its source until its image has been rendered once;
// the rendering starts at once and `rendered` says when the text should be written again.

#include "markdownblocks.h"
#include "mathrenderer.h"

#include <QColor>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

namespace tessary::ui {

class InlineFormulas : public QObject
{
    Q_OBJECT

public:
    struct Style
    {
        QColor color = Qt::black;
        int pixelSize = 15; // the surrounding text's
        qreal devicePixelRatio = 1;
        bool operator==(const Style &) const = default;
    };

    explicit InlineFormulas(QObject *parent = nullptr);

    // No renderer: every formula shows as its source.
    void setRenderer(MathRenderer *renderer);
    // Forgets the images of the previous style.
    void setStyle(const Style &style);

    // The image of `formula` when it has been rendered (or failed); otherwise std::nullopt, and
    // the rendering is started unless it already runs.
    std::optional<FormulaImage> image(const Formula &formula);

Q_SIGNALS:
    // A formula asked for earlier has been rendered, or has failed.
    void rendered();

private:
    std::optional<MathRequest> requestFor(const QString &tex) const;
    QCoro::Task<> render(MathRequest request);
    FormulaImage imageOf(const MathRequest &request, const MathImage &image) const;

    QPointer<MathRenderer> m_renderer;
    Style m_style;
    // What this message's formulas looked like when rendered: the renderer's cache may drop an
    // image, but its size must stay known while the text shows it (the image provider renders
    // it again when asked).
    QHash<QString, FormulaImage> m_known;
    QSet<QString> m_pending;
};

} // namespace tessary::ui
