#pragma once

// The documents a sign-in is discovered from: the MCP server's protected resource metadata
// (RFC 9728) and its authorization server's metadata (RFC 8414, or OpenID Connect discovery),
// where to look for each, and what of them is used.

#include "base/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace tessary::mcp {

struct ProtectedResourceMetadata
{
    QString resource;
    QStringList authorizationServers;
    QStringList scopesSupported;
};

struct AuthorizationServerMetadata
{
    QString issuer;
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
    QUrl registrationEndpoint; // empty: no dynamic registration
    QUrl revocationEndpoint; // empty: tokens cannot be revoked
    QStringList scopesSupported;
    QStringList codeChallengeMethods;
    QStringList tokenEndpointAuthMethods; // empty: the standard's default, client_secret_basic
    QStringList signingAlgorithms; // token_endpoint_auth_signing_alg_values_supported
    bool clientIdMetadataDocuments = false;
    bool sendsIssuer = false; // authorization_response_iss_parameter_supported (RFC 9207)
    // False for a server of the oldest kind without metadata: the default endpoints at the MCP
    // server's origin, and PKCE taken on trust.
    bool fromMetadata = true;
};

// Where the protected resource metadata of the server at `serverUrl` may be, in the order to try:
// the well-known location with the server's path inserted (when it has one), then the root.
QList<QUrl> protectedResourceMetadataUrls(const QUrl &serverUrl);
// Where the metadata of the authorization server `issuer` may be, in the order to try. With a path:
// RFC 8414 with the path inserted, OpenID Connect with the path inserted, OpenID Connect with it
// appended; without: RFC 8414, then OpenID Connect.
QList<QUrl> authorizationServerMetadataUrls(const QUrl &issuer);

// The MCP server's address as a resource indicator (RFC 8707): lower-case scheme and host, no
// query, no fragment, no lone trailing slash.
QString canonicalResource(const QUrl &serverUrl);
// Whether a protected resource named `resource` covers the server at `serverUrl`: the same
// origin, and its path the server's path or a parent of it.
bool resourceCovers(const QString &resource, const QUrl &serverUrl);

// Read from a fetched document; throw SignInError naming `where` when a required member is
// missing or of the wrong type.
ProtectedResourceMetadata readProtectedResourceMetadata(const Json &document, const QString &where);
AuthorizationServerMetadata readAuthorizationServerMetadata(const Json &document, const QString &where);

// The endpoints of a server of the oldest kind that offers no metadata: /authorize, /token and
// /register at the MCP server's origin.
AuthorizationServerMetadata defaultAuthorizationServer(const QUrl &serverUrl);

} // namespace tessary::mcp
