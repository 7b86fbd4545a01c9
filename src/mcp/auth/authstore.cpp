/*
 * Converts tokens and client registrations to and from JSON and keeps them in the StateStore under
 * digest-based keys. Saving derives the key from the server or issuer inside the record; loading
 * derives it from the caller's text and then compares that text with the one in the record. An
 * entry that is absent, unusable or belongs to another address is reported as nullopt, so callers
 * handle these cases alike. Lookups return directly, while changes are coroutines that finish when
 * the store's own operation does.
 */
#include "authstore.h"

#include <QCryptographicHash>

namespace tessary::mcp {

namespace {

// Keeps 32 hex digits, the first 128 bits of the SHA-256. Changing the hash or the length changes
// the keys, and entries saved before would no longer be found.
QString digest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

QString textOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// Any JSON number is accepted, and a fraction is cut off by the conversion: 1.5 is read as 1. Text
// that looks like a number gives nullopt.
std::optional<qint64> numberOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? std::optional<qint64>(it->get<qint64>()) : std::nullopt;
}

} // namespace

Json StoredToken::toJson() const
{
    Json out = Json::object();
    out["server"] = toStd(server);
    out["issuer"] = toStd(issuer);
    out["resource"] = toStd(resource);
    out["tokenEndpoint"] = toStd(tokenEndpoint);
    // Empty optional members are left out; textOf reads an absent member back as empty text, so
    // the round trip loses nothing.
    if (!revocationEndpoint.isEmpty())
        out["revocationEndpoint"] = toStd(revocationEndpoint);
    out["clientId"] = toStd(clientId);
    out["authMethod"] = toStd(authMethod);
    out["clientCredentials"] = clientCredentials;
    out["accessToken"] = toStd(accessToken);
    if (!refreshToken.isEmpty())
        out["refreshToken"] = toStd(refreshToken);
    if (expiresAtMs)
        out["expiresAt"] = *expiresAtMs;
    Json scopeList = Json::array();
    for (const QString &scope : scopes)
        scopeList.push_back(toStd(scope));
    out["scopes"] = std::move(scopeList);
    return out;
}

std::optional<StoredToken> StoredToken::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    StoredToken out;
    out.server = textOf(value, "server");
    out.issuer = textOf(value, "issuer");
    out.resource = textOf(value, "resource");
    out.tokenEndpoint = textOf(value, "tokenEndpoint");
    out.revocationEndpoint = textOf(value, "revocationEndpoint");
    out.clientId = textOf(value, "clientId");
    out.authMethod = textOf(value, "authMethod");
    // An absent or wrongly typed flag reads as false.
    out.clientCredentials = value.value("clientCredentials", Json(false)) == Json(true);
    out.accessToken = textOf(value, "accessToken");
    out.refreshToken = textOf(value, "refreshToken");
    out.expiresAtMs = numberOf(value, "expiresAt");
    if (const auto it = value.find("scopes"); it != value.end() && it->is_array()) {
        for (const Json &scope : *it) {
            if (scope.is_string())
                out.scopes.append(toQString(scope.get<std::string>()));
        }
    }
    // A token without its server, its value or the endpoint that renews it is rejected whole.
    // Other members may be empty, so entries lacking them still load.
    if (out.server.isEmpty() || out.accessToken.isEmpty() || out.tokenEndpoint.isEmpty())
        return std::nullopt;
    return out;
}

Json StoredRegistration::toJson() const
{
    Json out = Json::object();
    out["issuer"] = toStd(issuer);
    out["clientId"] = toStd(clientId);
    if (!clientSecret.isEmpty())
        out["clientSecret"] = toStd(clientSecret);
    out["authMethod"] = toStd(authMethod);
    out["redirectUri"] = toStd(redirectUri);
    // Without this member the loaded record has no expiry, which stays distinct from an expiry of
    // 0.
    if (secretExpiresAtMs)
        out["secretExpiresAt"] = *secretExpiresAtMs;
    return out;
}

std::optional<StoredRegistration> StoredRegistration::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    StoredRegistration out;
    out.issuer = textOf(value, "issuer");
    out.clientId = textOf(value, "clientId");
    out.clientSecret = textOf(value, "clientSecret");
    out.authMethod = textOf(value, "authMethod");
    out.redirectUri = textOf(value, "redirectUri");
    out.secretExpiresAtMs = numberOf(value, "secretExpiresAt");
    // The client ID is the one member required here; registration() checks the issuer itself.
    if (out.clientId.isEmpty())
        return std::nullopt;
    return out;
}

AuthStore::AuthStore(StateStore *store)
    : m_store(store)
{
}

// The address is hashed exactly as given, so callers must use the same spelling to save, load and
// forget: a trailing slash more or less is another key. The result has 48 characters: 10 of
// prefix, 6 of "token." and 32 of digest.
QString AuthStore::tokenKey(const QString &serverUrl)
{
    return QLatin1String(keyPrefix) + QStringLiteral("token.") + digest(serverUrl);
}

QString AuthStore::registrationKey(const QString &issuer)
{
    return QLatin1String(keyPrefix) + QStringLiteral("client.") + digest(issuer);
}

std::optional<StoredToken> AuthStore::token(const QString &serverUrl) const
{
    const std::optional<Json> entry = m_store->read(tokenKey(serverUrl));
    if (!entry)
        return std::nullopt;
    auto token = StoredToken::fromJson(*entry);
    // A digest shared by two addresses must not hand one server the other's token.
    if (!token || token->server != serverUrl)
        return std::nullopt;
    return token;
}

// The token is taken by value so that the coroutine frame owns it, whatever happens to the
// caller's copy while the write is suspended.
QCoro::Task<> AuthStore::saveToken(StoredToken token)
{
    co_await m_store->write(tokenKey(token.server), token.toJson());
}

// Removes the token entry alone. The client registration lies under the issuer's key and stays
// available to other servers that sign in there.
QCoro::Task<> AuthStore::forgetToken(QString serverUrl)
{
    co_await m_store->remove(tokenKey(serverUrl));
}

std::optional<StoredRegistration> AuthStore::registration(const QString &issuer) const
{
    const std::optional<Json> entry = m_store->read(registrationKey(issuer));
    if (!entry)
        return std::nullopt;
    auto registration = StoredRegistration::fromJson(*entry);
    // As with tokens, the key is a shortened digest, so the stored issuer must match exactly
    // before its client credentials are handed out.
    if (!registration || registration->issuer != issuer)
        return std::nullopt;
    return registration;
}

QCoro::Task<> AuthStore::saveRegistration(StoredRegistration registration)
{
    co_await m_store->write(registrationKey(registration.issuer), registration.toJson());
}

} // namespace tessary::mcp
