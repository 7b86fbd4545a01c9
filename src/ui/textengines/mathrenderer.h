#pragma once

#include <QColor>
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QQmlEngine>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

namespace tessary::ui {

class MathCore;
class ScriptHost;
class ScriptWorker;

// One formula to draw: the TeX source, inline or display style, its colour, the surrounding
// text's pixel size (1 em) and the device pixel ratio to draw at.
struct MathRequest
{
    QString tex;
    bool display = false;
    QColor color;
    int pixelSize = 16;
    qreal devicePixelRatio = 1;

    // The part of an image://math/ URL after the host: mode/rrggbb/size/dpr/percent-encoded TeX.
    QString imageId() const;
    // std::nullopt when the id is malformed or out of bounds.
    static std::optional<MathRequest> fromImageId(const QString &id);
    QString cacheKey() const;
};

struct MathImage
{
    QImage image;  // carries devicePixelRatio; null on error
    QSizeF size;   // logical size, padding included
    qreal depth = 0; // logical pixels of the formula below its baseline, before padding
    QString error; // non-empty on failure
};

// TeX to images with MathJax on the script worker, cached. QML sees it to build image URLs;
// C++ (the message model) may render directly to learn an inline formula's size first.
class MathRenderer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("MathRenderer belongs to TextEngines")

public:
    static constexpr qsizetype maxTexLength = 8 * 1024;

    MathRenderer(std::shared_ptr<MathCore> core, QObject *parent = nullptr);
    ~MathRenderer() override;

    // The full image URL ("image://math/...") for a formula.
    Q_INVOKABLE QString imageUrl(const QString &tex, bool display, const QColor &color, int pixelSize,
                                 qreal devicePixelRatio) const;

    std::optional<MathImage> cached(const MathRequest &request) const;
    QCoro::Task<MathImage> render(MathRequest request);

private:
    std::shared_ptr<MathCore> m_core;
};

} // namespace tessary::ui
