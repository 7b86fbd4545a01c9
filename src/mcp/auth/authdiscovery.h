#pragma once

// Finding out where and how to sign in to an MCP server that refused a request: its protected
// resource metadata (the challenge's URL, else the well-known locations), then the metadata of
// the first authorization server it names. A server of the oldest kind has no resource
// metadata: its authorization server is its own origin, with RFC 8414 metadata there or else the
// default endpoints.

#include "mcp/auth/authhttp.h"
#include "mcp/auth/authmetadata.h"
#include "mcp/auth/bearerchallenge.h"

#include <QCoroTask>

namespace tessary::mcp {

struct AuthorizationTarget
{
    QString resource; // the resource indicator of every authorization and token request
    QStringList resourceScopes; // the resource metadata's scopes_supported
    AuthorizationServerMetadata server;
};

// Throws SignInError naming the step: resource metadata that names another resource, an
// authorization server whose metadata cannot be had or names another issuer.
QCoro::Task<AuthorizationTarget> discoverAuthorization(
    QUrl serverUrl, BearerChallenge challenge, AuthHttpSettings settings);

} // namespace tessary::mcp
