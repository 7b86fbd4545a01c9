/*
 * Works out where sign-in metadata may be published and reads the fetched JSON documents into
 * plain structs. The location builders reduce a URL to its origin and trimmed path, then recombine
 * them with well-known paths. The readers share textList, text and endpoint, so absent members,
 * wrong types and insecure endpoints are treated alike in both kinds of document. Nothing here
 * touches the network: callers fetch the documents and pass `where` to label the errors.
 */
#include "authmetadata.h"

#include "mcp/auth/authhttp.h"
#include "mcp/mcpauthorizer.h"

namespace tessary::mcp {

namespace {

// Rebuilds the URL from scheme, host and port alone, which drops user info, path, query and
// fragment. Lower-casing lets two origins be compared with ==; port() is -1 when the URL gives
// none, and the copy then has none either.
QUrl originOf(const QUrl &url)
{
    QUrl origin;
    origin.setScheme(url.scheme().toLower());
    origin.setHost(url.host().toLower());
    origin.setPort(url.port());
    return origin;
}

// The path without its trailing slash; empty for the root.
QString trimmedPath(const QUrl &url)
{
    // The path stays percent-encoded so that an escaped slash is not confused with a separator.
    // "/mcp/" becomes "/mcp" and "/" becomes empty.
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QUrl withPath(const QUrl &origin, const QString &path)
{
    QUrl out = origin;
    // Paths come in already encoded. TolerantMode keeps their escapes, where the default
    // DecodedMode would turn "%20" into "%2520".
    out.setPath(path, QUrl::TolerantMode);
    return out;
}

// An absent or null member is an empty list and any other non-array throws; items that are not
// strings are skipped without an error.
QStringList textList(const Json &document, const char *key, const QString &where)
{
    const auto it = document.find(key);
    if (it == document.end() || it->is_null())
        return {};
    if (!it->is_array())
        throw SignInError(QStringLiteral("%1: \"%2\" is no list").arg(where, QLatin1String(key)));
    QStringList out;
    for (const Json &item : *it) {
        if (item.is_string())
            out.append(toQString(item.get<std::string>()));
    }
    return out;
}

QString text(const Json &document, const char *key)
{
    const auto it = document.find(key);
    return it != document.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// Empty text counts as missing. An optional endpoint that is present must still pass
// requireSecureUrl, so one plain http address off the loopback rejects the whole document.
QUrl endpoint(const Json &document, const char *key, const QString &where, bool required)
{
    const QString value = text(document, key);
    if (value.isEmpty()) {
        if (required)
            throw SignInError(QStringLiteral("%1: \"%2\" is missing").arg(where, QLatin1String(key)));
        return {};
    }
    const QUrl url(value, QUrl::StrictMode);
    requireSecureUrl(url, QStringLiteral("%1: %2").arg(where, QLatin1String(key)));
    return url;
}

} // namespace

// For a server path of "/mcp/" this gives "/.well-known/oauth-protected-resource/mcp" and then the
// same without "/mcp"; for a root server, the second alone.
QList<QUrl> protectedResourceMetadataUrls(const QUrl &serverUrl)
{
    const QUrl origin = originOf(serverUrl);
    const QString path = trimmedPath(serverUrl);
    QList<QUrl> out;
    if (!path.isEmpty())
        out.append(withPath(origin, QStringLiteral("/.well-known/oauth-protected-resource") + path));
    out.append(withPath(origin, QStringLiteral("/.well-known/oauth-protected-resource")));
    return out;
}

QList<QUrl> authorizationServerMetadataUrls(const QUrl &issuer)
{
    const QUrl origin = originOf(issuer);
    const QString path = trimmedPath(issuer);
    if (path.isEmpty())
        return {withPath(origin, QStringLiteral("/.well-known/oauth-authorization-server")),
            withPath(origin, QStringLiteral("/.well-known/openid-configuration"))};
    // An issuer path of "/tenant" gives "/.well-known/oauth-authorization-server/tenant",
    // "/.well-known/openid-configuration/tenant" and "/tenant/.well-known/openid-configuration".
    return {withPath(origin, QStringLiteral("/.well-known/oauth-authorization-server") + path),
        withPath(origin, QStringLiteral("/.well-known/openid-configuration") + path),
        withPath(origin, path + QStringLiteral("/.well-known/openid-configuration"))};
}

QString canonicalResource(const QUrl &serverUrl)
{
    QUrl out = originOf(serverUrl);
    const QString path = serverUrl.path(QUrl::FullyEncoded);
    // Only the lone root slash is dropped: "/mcp/" keeps its trailing slash, since a longer path
    // is copied as it stands.
    if (path != QLatin1String("/"))
        out.setPath(path, QUrl::TolerantMode);
    return out.toString(QUrl::FullyEncoded);
}

bool resourceCovers(const QString &resource, const QUrl &serverUrl)
{
    const QUrl named(resource, QUrl::StrictMode);
    if (!named.isValid() || named.host().isEmpty() || named.hasFragment() || originOf(named) != originOf(serverUrl))
        return false;
    const QString parent = trimmedPath(named);
    const QString path = trimmedPath(serverUrl);
    // The added slash makes the match end at a path segment: "/mcp" covers "/mcp/v1" but not
    // "/mcpx". An empty parent is the root and covers the whole origin.
    return parent.isEmpty() || path == parent || path.startsWith(parent + QLatin1Char('/'));
}

// Only an empty server list is refused. A missing resource is left as empty text, for which
// resourceCovers returns false.
ProtectedResourceMetadata readProtectedResourceMetadata(const Json &document, const QString &where)
{
    ProtectedResourceMetadata out;
    out.resource = text(document, "resource");
    out.authorizationServers = textList(document, "authorization_servers", where);
    out.scopesSupported = textList(document, "scopes_supported", where);
    if (out.authorizationServers.isEmpty())
        throw SignInError(QStringLiteral("%1: it names no authorization server").arg(where));
    return out;
}

AuthorizationServerMetadata readAuthorizationServerMetadata(const Json &document, const QString &where)
{
    AuthorizationServerMetadata out;
    out.issuer = text(document, "issuer");
    if (out.issuer.isEmpty())
        throw SignInError(QStringLiteral("%1: \"issuer\" is missing").arg(where));
    out.authorizationEndpoint = endpoint(document, "authorization_endpoint", where, false);
    out.tokenEndpoint = endpoint(document, "token_endpoint", where, true);
    out.registrationEndpoint = endpoint(document, "registration_endpoint", where, false);
    out.revocationEndpoint = endpoint(document, "revocation_endpoint", where, false);
    out.scopesSupported = textList(document, "scopes_supported", where);
    out.codeChallengeMethods = textList(document, "code_challenge_methods_supported", where);
    out.tokenEndpointAuthMethods = textList(document, "token_endpoint_auth_methods_supported", where);
    out.signingAlgorithms = textList(document, "token_endpoint_auth_signing_alg_values_supported", where);
    // Comparing with a JSON true instead of converting means that a wrongly typed value, such as
    // the text "true", counts as false and does not throw.
    out.clientIdMetadataDocuments = document.value("client_id_metadata_document_supported", Json(false)) == Json(true);
    out.sendsIssuer = document.value("authorization_response_iss_parameter_supported", Json(false)) == Json(true);
    return out;
}

AuthorizationServerMetadata defaultAuthorizationServer(const QUrl &serverUrl)
{
    const QUrl origin = originOf(serverUrl);
    AuthorizationServerMetadata out;
    out.issuer = origin.toString();
    out.authorizationEndpoint = withPath(origin, QStringLiteral("/authorize"));
    out.tokenEndpoint = withPath(origin, QStringLiteral("/token"));
    out.registrationEndpoint = withPath(origin, QStringLiteral("/register"));
    // No document stated this method; it is filled in here, and fromMetadata = false lets a caller
    // tell the assumption from a server's own claim.
    out.codeChallengeMethods = {QStringLiteral("S256")};
    out.fromMetadata = false;
    return out;
}

} // namespace tessary::mcp
