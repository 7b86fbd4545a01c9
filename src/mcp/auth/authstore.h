#pragma once

// AuthStore: the tokens and client registrations of sign-ins, kept in the encrypted store. A
// token belongs to one MCP server (its URL) and the authorization server that issued it; a
// dynamic registration belongs to one authorization server and is reused by every server that
// signs in there. Entries are named by a digest of the URL (keys are short; the URL is inside).
// Their values are secrets: never logged, and left out of store dumps unless asked for.

#include "base/json.h"
#include "base/statestore.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary::mcp {

struct StoredToken
{
    QString server; // the MCP server's URL: the only place the access token is sent
    QString issuer;
    QString resource;
    QString tokenEndpoint;
    QString revocationEndpoint;
    QString clientId;
    QString authMethod; // how the client authenticates at the token endpoint
    bool clientCredentials = false; // got by the client_credentials grant (renewed the same way)
    QString accessToken;
    QString refreshToken;
    std::optional<qint64> expiresAtMs;
    QStringList scopes; // granted, or asked for when the answer did not say

    Json toJson() const;
    static std::optional<StoredToken> fromJson(const Json &value);
};

struct StoredRegistration
{
    QString issuer;
    QString clientId;
    QString clientSecret;
    QString authMethod;
    QString redirectUri; // the loopback address it was registered with
    std::optional<qint64> secretExpiresAtMs;

    Json toJson() const;
    static std::optional<StoredRegistration> fromJson(const Json &value);
};

class AuthStore
{
public:
    static constexpr auto keyPrefix = "McpSignIn.";

    // `store` must outlive this object.
    explicit AuthStore(StateStore *store);

    std::optional<StoredToken> token(const QString &serverUrl) const;
    QCoro::Task<> saveToken(StoredToken token);
    QCoro::Task<> forgetToken(QString serverUrl);

    std::optional<StoredRegistration> registration(const QString &issuer) const;
    QCoro::Task<> saveRegistration(StoredRegistration registration);

    static QString tokenKey(const QString &serverUrl);
    static QString registrationKey(const QString &issuer);
    // Whether a store entry holds sign-in secrets.
    static bool holdsSecrets(const QString &key) { return key.startsWith(QLatin1String(keyPrefix)); }

private:
    StateStore *m_store;
};

} // namespace tessary::mcp
