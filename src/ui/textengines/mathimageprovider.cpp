#include "mathimageprovider.h"

#include "mathcore.h"

#include <QMutex>
#include <QQuickTextureFactory>

namespace tessary::ui {

namespace {

// Filled from whichever thread finishes the render; read by Qt Quick after finished().
class MathImageResponse : public QQuickImageResponse
{
public:
    void complete(const MathImage &image)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_image = image.image;
            m_error = image.error;
        }
        Q_EMIT finished();
    }

    QQuickTextureFactory *textureFactory() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_image.isNull() ? nullptr : QQuickTextureFactory::textureFactoryForImage(m_image);
    }

    QString errorString() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_error;
    }

private:
    mutable QMutex m_mutex;
    QImage m_image;
    QString m_error;
};

} // namespace

MathImageProvider::MathImageProvider(std::shared_ptr<MathCore> core)
    : m_core(std::move(core))
{
}

QQuickImageResponse *MathImageProvider::requestImageResponse(const QString &id, const QSize &)
{
    auto *response = new MathImageResponse;
    const auto request = MathRequest::fromImageId(id);
    if (!request) {
        // finished() must come after Qt Quick has connected to the response.
        QMetaObject::invokeMethod(
            response, [response] { response->complete({{}, {}, 0, QStringLiteral("malformed formula address")}); },
            Qt::QueuedConnection);
        return response;
    }
    // The response lives until Qt Quick deletes it after finished(), which only we emit: it is
    // alive when the render calls back. Queued, so that finished() never comes before Qt Quick
    // has connected to it, even on a cache hit.
    m_core->request(*request, [response](const MathImage &image) {
        QMetaObject::invokeMethod(response, [response, image] { response->complete(image); }, Qt::QueuedConnection);
    });
    return response;
}

} // namespace tessary::ui
