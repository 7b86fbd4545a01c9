/*
 * Finds the authorization server for an MCP server, and the resource and scopes to ask it for.
 * discoverAuthorization looks for protected resource metadata; if some is found,
 * fetchServerMetadata looks up its first authorization server, otherwise legacyServerMetadata asks
 * the MCP server's own origin. A failed fetch leads on to the next source while there is one, but
 * a fetched document that names the wrong issuer or resource ends the sign-in with an error.
 */
#include "authdiscovery.h"

#include "mcp/httpreply.h"
#include "mcp/mcpauthorizer.h"

#include <QLoggingCategory>

#include <optional>

namespace tessary::mcp {

Q_LOGGING_CATEGORY(lcAuthDiscovery, "tessary.mcp.auth")

namespace {

QString withoutTrailingSlash(QString url)
{
    // Issuers are compared without closing slashes, so that one written with a slash and one
    // without count as the same.
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// Parameters are taken by value because the coroutine can outlive the caller's arguments: a
// reference could dangle after a co_await.
QCoro::Task<AuthorizationServerMetadata> fetchServerMetadata(QUrl issuer, AuthHttpSettings settings)
{
    requireSecureUrl(issuer, QStringLiteral("authorization server"));
    QStringList failures;
    for (const QUrl &url : authorizationServerMetadataUrls(issuer)) {
        Json document;
        try {
            document = co_await fetchJsonObject(url, settings, QStringLiteral("authorization server metadata"));
        } catch (const SignInError &e) {
            // Only a SignInError from the fetch moves on to the next address. The messages are
            // gathered, so that the final error tells why each address failed.
            failures.append(e.message());
            continue;
        }
        const QString where = QStringLiteral("authorization server metadata at %1").arg(shownAuthUrl(url));
        AuthorizationServerMetadata metadata = readAuthorizationServerMetadata(document, where);
        // Metadata that speaks for another issuer could send the code and the secret elsewhere.
        if (withoutTrailingSlash(metadata.issuer) != withoutTrailingSlash(issuer.toString()))
            throw SignInError(QStringLiteral("%1: it names the issuer %2, not %3")
                                  .arg(where, metadata.issuer.left(200), shownAuthUrl(issuer)));
        co_return metadata;
    }
    throw SignInError(failures.join(QStringLiteral("; ")));
}

// The oldest kind: RFC 8414 metadata at the MCP server's origin, else the default endpoints.
QCoro::Task<AuthorizationServerMetadata> legacyServerMetadata(QUrl serverUrl, AuthHttpSettings settings)
{
    // Scheme, host and port stay, so the fixed path below is looked up at the server's root
    // whatever path the server itself has.
    QUrl url = serverUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    url.setPath(QStringLiteral("/.well-known/oauth-authorization-server"));
    Json document;
    try {
        document = co_await fetchJsonObject(url, settings, QStringLiteral("authorization server metadata"));
    } catch (const SignInError &e) {
        qCDebug(lcAuthDiscovery).noquote() << e.message() << "- using the default endpoints";
        // Only a failed fetch falls back to the defaults; a document that was found is read
        // outside the try, so an error in it reaches the caller.
        co_return defaultAuthorizationServer(serverUrl);
    }
    const QString where = QStringLiteral("authorization server metadata at %1").arg(shownAuthUrl(url));
    AuthorizationServerMetadata metadata = readAuthorizationServerMetadata(document, where);
    // Found at the server's own origin, so its issuer may have a path; another origin it may not.
    if (!sameOrigin(QUrl(metadata.issuer), serverUrl))
        throw SignInError(
            QStringLiteral("%1: it names the issuer %2 on another origin").arg(where, metadata.issuer.left(200)));
    co_return metadata;
}

} // namespace

QCoro::Task<AuthorizationTarget> discoverAuthorization(
    QUrl serverUrl, BearerChallenge challenge, AuthHttpSettings settings)
{
    QList<QUrl> candidates;
    // The address named in the server's challenge is tried before the derived ones, and is not
    // fetched twice when it is also among them.
    if (!challenge.resourceMetadata.isEmpty())
        candidates.append(QUrl(challenge.resourceMetadata, QUrl::StrictMode));
    for (const QUrl &url : protectedResourceMetadataUrls(serverUrl)) {
        if (!candidates.contains(url))
            candidates.append(url);
    }
    std::optional<ProtectedResourceMetadata> resource;
    QString where;
    for (const QUrl &url : candidates) {
        Json document;
        try {
            document = co_await fetchJsonObject(url, settings, QStringLiteral("protected resource metadata"));
        } catch (const SignInError &e) {
            qCDebug(lcAuthDiscovery).noquote() << e.message();
            continue;
        }
        where = QStringLiteral("protected resource metadata at %1").arg(shownAuthUrl(url));
        // The first document fetched decides: it is read outside the try, so an error in it is not
        // passed over in favour of the next candidate.
        resource = readProtectedResourceMetadata(document, where);
        break;
    }

    AuthorizationTarget target;
    if (!resource) {
        target.resource = canonicalResource(serverUrl);
        target.server = co_await legacyServerMetadata(serverUrl, settings);
        co_return target;
    }
    // A token asked for another resource would be one this server should not accept, or one
    // another server could use.
    if (!resource->resource.isEmpty() && !resourceCovers(resource->resource, serverUrl))
        throw SignInError(QStringLiteral("%1: it is for %2, not for %3")
                              .arg(where, resource->resource.left(200), shownAuthUrl(serverUrl)));
    target.resource = resource->resource.isEmpty() ? canonicalResource(serverUrl) : resource->resource;
    target.resourceScopes = resource->scopesSupported;
    // Only the first listed server is used, so its failure is final; first() needs the list to
    // hold an entry.
    target.server
        = co_await fetchServerMetadata(QUrl(resource->authorizationServers.first(), QUrl::StrictMode), settings);
    co_return target;
}

} // namespace tessary::mcp
