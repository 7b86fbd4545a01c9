#include "networkaccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include <mutex>

namespace tessary {

void useSystemProxies()
{
    static std::once_flag once;
    std::call_once(once, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
}

QNetworkAccessManager &sharedNetworkAccess()
{
    static thread_local QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        useSystemProxies();
        auto *created = new QNetworkAccessManager;
        // Credentials in a request's headers must not follow a redirect to another origin.
        created->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        QThread *thread = QThread::currentThread();
        if (QCoreApplication *app = QCoreApplication::instance(); app && app->thread() == thread)
            created->setParent(app);
        else
            QObject::connect(thread, &QThread::finished, created, &QObject::deleteLater);
        manager = created;
    }
    return *manager;
}

void boundReadBuffer(QNetworkReply *reply, qint64 bytes)
{
    reply->setReadBufferSize(bytes);
    // Qt starts the request on the next pass of the event loop, and only a size set after that
    // reaches its HTTP thread: a queued call comes after the start, before any of the body.
    QMetaObject::invokeMethod(reply, [reply, bytes] { reply->setReadBufferSize(bytes); }, Qt::QueuedConnection);
}

} // namespace tessary
