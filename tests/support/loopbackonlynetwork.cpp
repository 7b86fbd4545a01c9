#include "loopbackonlynetwork.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QTimer>

namespace tessary::test {

namespace {

// Finishes with an error on the next turn of the event loop, as a real failed reply does, so
// that callers who connect to finished() after get() still see it.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        open(QIODevice::ReadOnly);
        QTimer::singleShot(0, this, [this] { refuse(); });
    }

    void abort() override { refuse(); }
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char *, qint64) override { return -1; }

private:
    void refuse()
    {
        if (isFinished())
            return;
        setError(ConnectionRefusedError, QStringLiteral("tests reach loopback hosts only"));
        setFinished(true);
        Q_EMIT errorOccurred(ConnectionRefusedError);
        Q_EMIT finished();
    }
};

} // namespace

bool LoopbackOnlyNetwork::isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QNetworkReply *LoopbackOnlyNetwork::createRequest(Operation op, const QNetworkRequest &request, QIODevice *data)
{
    if (isLoopback(request.url()))
        return QNetworkAccessManager::createRequest(op, request, data);
    m_refused.append(request.url());
    return new RefusedReply(op, request, this);
}

} // namespace tessary::test
