#pragma once

// LoopbackRedirect: where the browser brings the answer of an authorization request (RFC 8252
// section 7.3): http://127.0.0.1:<port>/callback on a port of this machine's loopback. It takes
// exactly one answer, the one carrying the expected state, shows a small page that says the tab
// may be closed, and gives up after the limit. Requests with another path or state get an error
// page and change nothing, so a stray or forged request can neither end the wait nor feed it a
// code.

#include "base/cancellation.h"
#include "base/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <optional>

class QTcpSocket;

namespace tessary::mcp {

struct RedirectAnswer
{
    QString code;
    std::optional<QString> issuer; // the "iss" parameter (RFC 9207), when sent
};

class LoopbackRedirect : public QObject
{
    Q_OBJECT
public:
    static constexpr auto callbackPath = "/callback";
    static constexpr qsizetype maxRequestBytes = 16 * 1024;

    explicit LoopbackRedirect(QObject *parent = nullptr);

    // On 127.0.0.1: `preferredPort` when it is free (a registration made for it stays usable),
    // else any free port. False when no port could be had.
    bool listen(quint16 preferredPort = 0);
    QUrl redirectUri() const;

    // The answer with `state`. Throws SignInError when the authorization server answered with an
    // error (the user refused, most often), TimeoutError after `limit` on `clock`, CancelledError
    // when `token` is cancelled.
    QCoro::Task<RedirectAnswer> wait(
        QByteArray state, Clock *clock, std::chrono::milliseconds limit, CancellationToken token = {});

Q_SIGNALS:
    void answered(); // internal: a request carried the expected state

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void respond(QTcpSocket *socket, int status, const QString &title, const QString &text);

    QTcpServer m_server;
    quint16 m_port = 0; // kept: the listener closes after its answer, the address stays
    QByteArray m_state;
    std::optional<RedirectAnswer> m_answer;
    QString m_refusal; // the error the authorization server sent back
};

} // namespace tessary::mcp
