#pragma once

// A network access for tests that reaches loopback addresses only: every other request ends at
// once with ConnectionRefusedError, before any host-name look-up (which can stall here). Rigs
// whose views ask real providers' services (the settings' model listings) use it so that no
// test can reach, or wait for, a public host.

#include <QNetworkAccessManager>

namespace tessary::test {

class LoopbackOnlyNetwork : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

    static bool isLoopback(const QUrl &url);

    // The requests refused so far, by address.
    QList<QUrl> refused() const { return m_refused; }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override;

private:
    QList<QUrl> m_refused;
};

} // namespace tessary::test
