/*
 * Reads replies and prepares requests for HTTP exchanges with an MCP server. Both redirect
 * functions resolve the Location header through redirectTarget() and judge it with sameOrigin():
 * one hands back a target to post to again, the other a sentence for the user. transportFailure()
 * tries that sentence before falling back on Qt's error text.
 */
#include "httpreply.h"

namespace tessary::mcp {

int statusOf(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // Fills in a missing port, so https on host h equals https on h:443, while h:8443 is another
    // origin.
    const auto defaultPort = [](const QUrl &url) { return url.scheme() == QLatin1String("https") ? 443 : 80; };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

namespace {
// Where a redirect points, resolved against the address that answered; invalid when it names none.
QUrl redirectTarget(QNetworkReply *reply)
{
    // An empty Location must not be resolved: it would give the reply's own address and pass for a
    // redirect to itself.
    const QByteArray location = reply->rawHeader("Location").trimmed();
    return location.isEmpty() ? QUrl() : reply->url().resolved(QUrl::fromEncoded(location));
}
} // namespace

std::optional<QUrl> repostTarget(QNetworkReply *reply)
{
    const int status = statusOf(reply);
    const QUrl target = redirectTarget(reply);
    // 307 and 308 keep the method and body, which the other redirect codes do not promise for a
    // POST. A reply from /mcp with Location /v2 gives /v2 on the same host.
    if ((status != 307 && status != 308) || !target.isValid() || !sameOrigin(target, reply->url()))
        return std::nullopt;
    return target;
}

QString refusedRedirect(QNetworkReply *reply, const QString &what)
{
    const int status = statusOf(reply);
    const QByteArray location = reply->rawHeader("Location");
    // Qt's insecure-redirect error counts whatever the status and headers say; otherwise it takes
    // a 3xx with a Location, so a bare 304 is no redirect.
    if (reply->error() != QNetworkReply::InsecureRedirectError && (status < 300 || status > 399 || location.isEmpty()))
        return {};
    if (location.isEmpty())
        return QStringLiteral("The MCP server redirected %1 to another origin; not followed").arg(what);
    // A relative Location names a place on the address it answered.
    const QUrl target = redirectTarget(reply);
    if (target.isValid() && sameOrigin(target, reply->url()))
        return QStringLiteral("The MCP server redirected %1 to %2 (HTTP %3), which was not followed").arg(what, urlForMessages(target)).arg(status);
    return QStringLiteral("The MCP server redirected %1 to another origin (%2); not followed")
        .arg(what, target.isValid() ? urlForMessages(target) : QStringLiteral("an unreadable address"));
}

QString urlForMessages(const QUrl &url)
{
    QString shown = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    if (url.hasQuery())
        shown += QStringLiteral("?…");
    return shown;
}

QString transportFailure(QNetworkReply *reply, const QString &what)
{
    const QString redirect = refusedRedirect(reply, what);
    if (!redirect.isEmpty())
        return redirect;
    // Qt's own text names the whole address ("Error transferring URL - server replied: …").
    QString failure = reply->errorString();
    // The two addresses differ once a redirect was followed, and Qt's text may hold either.
    for (const QUrl &address : {reply->url(), reply->request().url()}) {
        // Each is looked for both decoded and percent-encoded ("ü" and "%C3%BC"). An empty search
        // text would match at every position, hence the check below.
        for (const QString &written : {address.toString(), address.toString(QUrl::FullyEncoded)})
            if (!written.isEmpty())
                failure.replace(written, urlForMessages(address));
    }
    return failure;
}

McpHttpError statusFailure(const QString &url, const QString &what, int status)
{
    if (status == 401)
        return McpHttpError(QStringLiteral("The MCP server at %1 refused the credentials (HTTP 401)").arg(url), status);
    return McpHttpError(QStringLiteral("The MCP server at %1 answered %2 with HTTP %3").arg(url, what).arg(status), status);
}

void setServerHeaders(QNetworkRequest &request, const McpServerConfig &config)
{
    for (const auto &[name, value] : config.headers)
        request.setRawHeader(name.toLatin1(), value.toUtf8());
}

// Call after setServerHeaders(): setRawHeader() replaces an earlier value of the same name, so the
// later call wins. Without an authorizer or a token, a configured Authorization header stays.
void setAuthorization(QNetworkRequest &request, const McpAuthorizer *authorizer)
{
    if (!authorizer)
        return;
    if (const QByteArray value = authorizer->authorization(); !value.isEmpty())
        request.setRawHeader("Authorization", value);
}

AuthRefusal refusalOf(QNetworkReply *reply)
{
    // The token is taken from the request that was refused, not from the authorizer, which may
    // hold another by now.
    return AuthRefusal{statusOf(reply), reply->rawHeader("WWW-Authenticate"), reply->request().rawHeader("Authorization")};
}

} // namespace tessary::mcp
