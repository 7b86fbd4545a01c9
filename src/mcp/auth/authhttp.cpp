/*
 * Runs one bounded HTTP exchange as a coroutine and turns refused addresses, time limits,
 * oversized answers, unfollowed redirects and transport failures into SignInErrors.
 * fetchJsonObject builds a GET on top of authHttpRequest, which has requireSecureUrl check the
 * address before anything is sent. An HTTP error such as 404 is an ordinary reply from
 * authHttpRequest, so its callers must judge the status themselves; fetchJsonObject accepts 200
 * alone.
 */
#include "authhttp.h"

#include "mcp/httpreply.h"
#include "mcp/mcpauthorizer.h"

#include "base/networkaccess.h"
#include "base/firstof.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace tessary::mcp {

std::optional<Json> AuthHttpReply::jsonObject() const
{
    auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

bool isLoopbackUrl(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses literal addresses and looks up no names, so a host name other than
    // localhost gives a null address and counts as not loopback, whatever it resolves to.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString shownAuthUrl(const QUrl &url)
{
    return urlForMessages(url);
}

void requireSecureUrl(const QUrl &url, const QString &step)
{
    // A relative address fails here for want of a host. The two-argument arg() fills both markers
    // in one pass, so percent escapes in the address are not taken for markers.
    if (!url.isValid() || url.host().isEmpty())
        throw SignInError(QStringLiteral("%1: \"%2\" is no usable address").arg(step, shownAuthUrl(url).left(200)));
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackUrl(url)))
        return;
    throw SignInError(
        QStringLiteral("%1 at %2: refused, sign-in addresses must use https").arg(step, shownAuthUrl(url)));
}

QCoro::Task<AuthHttpReply> authHttpRequest(
    QByteArray verb, QNetworkRequest request, QByteArray body, AuthHttpSettings settings, QString step)
{
    const QUrl url = request.url();
    requireSecureUrl(url, step);
    const QString where = QStringLiteral("%1 at %2").arg(step, shownAuthUrl(url));
    // Nothing of a sign-in leaves the origin it was meant for, not even by a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(settings.maxRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(0); // the limit runs on the injected clock
    // A null body sends the request without one; an empty but non-null array takes the other
    // branch.
    QNetworkReply *reply = body.isNull() ? sharedNetworkAccess().sendCustomRequest(request, verb)
                                         : sharedNetworkAccess().sendCustomRequest(request, verb, body);
    // Runs on every way out, thrown errors included. Disconnecting comes first because abort()
    // emits finished, and deleteLater() leaves deletion to the event loop, as Qt asks for replies
    // that may still be emitting a signal.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) {
        QObject::disconnect(r, nullptr, nullptr, nullptr);
        if (!r->isFinished())
            r->abort();
        r->deleteLater();
    });

    AuthHttpReply out;
    FirstOf::End end = FirstOf::End::Signal;
    // A reply that has already finished does not emit the signal again, so it must not be waited
    // for.
    if (!reply->isFinished()) {
        const qsizetype maxBytes = settings.maxBytes;
        QByteArray *collected = &out.body;
        FirstOf first;
        first.signal(reply, &QNetworkReply::finished)
            .signal(reply, &QNetworkReply::readyRead,
                [reply, collected, maxBytes] {
                    *collected += reply->readAll();
                    // True ends the wait early, so a body without end is cut off soon after the
                    // limit: with the default 262144 bytes, at the first chunk that passes it.
                    return collected->size() > maxBytes;
                })
            .timeLimit(*settings.clock, settings.timeout);
        end = co_await first.wait();
    }
    if (end == FirstOf::End::TimeLimit)
        throw SignInError(QStringLiteral("%1: no answer within %2 s").arg(where).arg(settings.timeout.count() / 1000.0));
    // Picks up bytes that arrived after the last readyRead; skipped once the body is already too
    // large to accept.
    if (out.body.size() <= settings.maxBytes)
        out.body += reply->readAll();
    if (out.body.size() > settings.maxBytes)
        throw SignInError(
            QStringLiteral("%1: the answer is larger than %2 KiB").arg(where).arg(settings.maxBytes / 1024));
    out.status = statusOf(reply);
    out.url = reply->url();
    const int status = out.status;
    if (reply->error() == QNetworkReply::InsecureRedirectError || reply->error() == QNetworkReply::TooManyRedirectsError
        || (status >= 300 && status <= 399)) {
        const QByteArray location = reply->rawHeader("Location");
        throw SignInError(
            QStringLiteral("%1: redirected to %2, which is not followed (only redirects within one origin are)")
                .arg(where,
                    location.isEmpty() ? QStringLiteral("another origin")
                                       : shownAuthUrl(QUrl(QString::fromUtf8(location)))));
    }
    // Status 0 means no HTTP answer came. This follows the redirect check so that a refused
    // redirect keeps its own message.
    if (status == 0)
        throw SignInError(QStringLiteral("%1: %2").arg(where, transportFailure(reply, step)));
    co_return out;
}

QCoro::Task<Json> fetchJsonObject(QUrl url, AuthHttpSettings settings, QString step)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    const AuthHttpReply reply = co_await authHttpRequest("GET", request, QByteArray(), settings, step);
    if (reply.status != 200)
        throw SignInError(QStringLiteral("%1 at %2: HTTP %3").arg(step, shownAuthUrl(url)).arg(reply.status));
    auto object = reply.jsonObject();
    if (!object)
        throw SignInError(QStringLiteral("%1 at %2: the answer is no JSON object").arg(step, shownAuthUrl(url)));
    co_return std::move(*object);
}

} // namespace tessary::mcp
