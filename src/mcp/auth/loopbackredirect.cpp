/*
 * Runs a small HTTP server on the loopback address that waits for one browser redirect. The caller
 * calls listen(), hands out redirectUri() and then awaits wait(), which stores the expected state
 * and sleeps until onReadable() accepts a request, the limit passes or the token is cancelled.
 * onReadable() leaves its result in m_answer or m_refusal and emits answered(); wait() turns that
 * into a return value or an exception.
 */
#include "loopbackredirect.h"

#include "mcp/mcpauthorizer.h"

#include "base/errors.h"
#include "base/firstof.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrlQuery>

namespace tessary::mcp {

namespace {

// The page the browser shows: light or dark as the system is, in the app's own colours.
QByteArray page(const QString &title, const QString &text)
{
    // Both texts go in through a single arg() call, which fills all places in one pass, so a "%1"
    // inside a text is not replaced in turn. A '%' followed by a digit elsewhere in the template
    // would count as a place.
    const QString html = QStringLiteral(
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>%1 - Tessary</title>"
        "<meta name=\"color-scheme\" content=\"light dark\"><style>"
        "body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
        "font-family:'JetBrains Mono',ui-monospace,monospace;background:#fafafa;color:#1b1b1f}"
        "main{max-width:28rem;padding:2rem;border-radius:12px;background:#fff;box-shadow:0 1px 4px rgba(0,0,0,.12)}"
        "h1{font-size:1.2rem;margin:0 0 .75rem}p{margin:0;line-height:1.5}"
        "@media "
        "(prefers-color-scheme:dark){body{background:#121316;color:#e3e2e6}main{background:#1f1f23;box-shadow:none}}"
        "</style></head><body><main><h1>%1</h1><p>%2</p></main></body></html>")
                             .arg(title.toHtmlEscaped(), text.toHtmlEscaped());
    return html.toUtf8();
}

} // namespace

LoopbackRedirect::LoopbackRedirect(QObject *parent)
    : QObject(parent)
{
    QObject::connect(&m_server, &QTcpServer::newConnection, this, &LoopbackRedirect::onConnection);
}

// With `preferredPort` 0 the first attempt is skipped; listening on port 0 lets the system choose.
// m_port is 0 after a failure.
bool LoopbackRedirect::listen(quint16 preferredPort)
{
    const bool listening = (preferredPort != 0 && m_server.listen(QHostAddress::LocalHost, preferredPort))
        || m_server.listen(QHostAddress::LocalHost, 0);
    m_port = listening ? m_server.serverPort() : 0;
    return listening;
}

// Meaningful only after a successful listen(). The numeric address matches the one the server is
// bound to, whereas "localhost" may resolve to IPv6.
QUrl LoopbackRedirect::redirectUri() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    url.setPath(QLatin1String(callbackPath));
    return url;
}

QCoro::Task<RedirectAnswer> LoopbackRedirect::wait(
    QByteArray state, Clock *clock, std::chrono::milliseconds limit, CancellationToken token)
{
    // Until this is set, onReadable() turns every callback away, since an empty m_state matches no
    // request.
    m_state = std::move(state);
    m_answer.reset();
    m_refusal.clear();
    FirstOf first;
    first.signal(this, &LoopbackRedirect::answered).timeLimit(*clock, limit).cancellation(token);
    QPointer<LoopbackRedirect> self(this);
    const FirstOf::End end = co_await first.wait();
    // The object may have been destroyed during the wait, so this comes before any member is
    // touched.
    if (!self)
        throw CancelledError();
    m_server.close(); // one answer only
    if (end == FirstOf::End::Cancelled)
        throw CancelledError();
    if (end == FirstOf::End::TimeLimit)
        throw TimeoutError(QStringLiteral("The sign-in was not completed in the browser within %1 minutes")
                .arg(std::chrono::duration_cast<std::chrono::minutes>(limit).count()));
    // answered() is emitted only once m_refusal or m_answer is set, so without a refusal there is
    // an answer to read.
    if (!m_refusal.isEmpty())
        throw SignInError(m_refusal);
    co_return *m_answer;
}

void LoopbackRedirect::onConnection()
{
    // Sockets start as children of the server; the new parent ties them to this object instead.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// A request may arrive in pieces, so what has come so far is kept in the socket's "buffer"
// property until the blank line that ends the headers. A GET has no body to wait for after it.
void LoopbackRedirect::onReadable(QTcpSocket *socket)
{
    if (socket->property("answered").toBool())
        return;
    QByteArray buffered = socket->property("buffer").toByteArray() + socket->readAll();
    // 16384 bytes still pass, 16385 do not, even when the request is complete.
    if (buffered.size() > maxRequestBytes) {
        respond(
            socket, 431, QStringLiteral("Request too large"), QStringLiteral("This request is not a sign-in answer."));
        return;
    }
    if (!buffered.contains("\r\n\r\n")) {
        socket->setProperty("buffer", buffered);
        return;
    }
    // "GET /callback?code=a&state=b HTTP/1.1" splits into three parts. value() gives an empty
    // array for a missing part, so a malformed line ends in the 404 below.
    const QList<QByteArray> requestLine = buffered.left(buffered.indexOf("\r\n")).split(' ');
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    if (requestLine.value(0) != "GET" || target.path() != QLatin1String(callbackPath)) {
        respond(socket, 404, QStringLiteral("Not found"),
            QStringLiteral("This address only takes the answer of a sign-in."));
        return;
    }
    const QUrlQuery query(target);
    const QByteArray state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toUtf8();
    // Besides a wrong state this refuses a callback that comes before wait() or after the first
    // answer, such as a reload of the page; the stored result stays as it is.
    if (m_state.isEmpty() || m_answer || !m_refusal.isEmpty() || state != m_state) {
        respond(socket, 400, QStringLiteral("Sign-in not recognised"),
            QStringLiteral("This answer does not belong to the sign-in Tessary is waiting for. Start the sign-in again "
                           "from Tessary."));
        return;
    }
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (!error.isEmpty() || code.isEmpty()) {
        // Text from outside ends up in an error message, hence the cuts. error=access_denied with
        // the description "No" gives "... answered access_denied (No)".
        const QString description
            = query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded).left(300);
        m_refusal = QStringLiteral("authorization request: the authorization server answered %1%2")
                        .arg(error.isEmpty() ? QStringLiteral("without a code") : error.left(100),
                            description.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(description));
        respond(socket, 200, QStringLiteral("Sign-in failed"),
            QStringLiteral("The sign-in did not succeed. You can close this tab and return to Tessary."));
    } else {
        RedirectAnswer answer;
        answer.code = code;
        // A missing "iss" stays nullopt and an empty one becomes an empty string; the caller
        // treats the two differently.
        if (query.hasQueryItem(QStringLiteral("iss")))
            answer.issuer = query.queryItemValue(QStringLiteral("iss"), QUrl::FullyDecoded);
        m_answer = answer;
        respond(
            socket, 200, QStringLiteral("Signed in"), QStringLiteral("You can close this tab and return to Tessary."));
    }
    // Last, because wait() reads the stored result when it resumes.
    Q_EMIT answered();
}

void LoopbackRedirect::respond(QTcpSocket *socket, int status, const QString &title, const QString &text)
{
    // Set first, so that more data on this socket is ignored. disconnectFromHost() below still
    // sends what write() has queued before it closes.
    socket->setProperty("answered", true);
    const QByteArray body = page(title, text);
    const QByteArray reason = status == 200 ? "OK"
        : status == 404                     ? "Not Found"
        : status == 431                     ? "Request Header Fields Too Large"
                                            : "Bad Request";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    // The page's address carries the code: these headers keep the page out of caches and its
    // address out of the Referer of later requests.
    head += "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}

} // namespace tessary::mcp
