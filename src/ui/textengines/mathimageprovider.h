#pragma once

#include <QQuickAsyncImageProvider>

#include <memory>

namespace tessary::ui {

class MathCore;

// The "math" image provider: image://math/<inline|display>/<rrggbb>/<pixelSize>/<dpr>/<TeX>.
// Answers from the formula cache or, later, from the script worker; never waits itself. A
// malformed id, invalid TeX or a failed render gives a response with an error string.
class MathImageProvider : public QQuickAsyncImageProvider
{
public:
    explicit MathImageProvider(std::shared_ptr<MathCore> core);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    std::shared_ptr<MathCore> m_core;
};

} // namespace tessary::ui
