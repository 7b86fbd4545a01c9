/*
 * Sends the POST requests that get a token, register a client and revoke a token, and reads the
 * JSON answers into TokenGrant and StoredRegistration. Token and revocation requests both go
 * through authenticate(), which may append to the form, so it has to run before formBody()
 * serialises the fields. Registration sends JSON and no client authentication. Token and
 * registration failures are thrown to the caller, while revocation logs an Error and returns
 * normally.
 */
#include "tokenendpoint.h"

#include <QLoggingCategory>

namespace tessary::mcp {

Q_LOGGING_CATEGORY(lcTokens, "tessary.mcp.auth")

namespace {

// Compared with QString sizes. An access token over the limit fails the request; a refresh token
// over it is merely dropped.
constexpr qsizetype maxTokenBytes = 16 * 1024;

// Accepts visible ASCII only, 0x21 to 0x7E, so a space or line break cannot break up the header
// that carries the token. An empty string passes, which is why the caller tests for that
// separately.
bool isHeaderSafe(const QString &token)
{
    for (const QChar c : token) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// Everything but letters, digits and "-._~" is escaped from UTF-8: "a b&c" becomes "a%20b%26c".
// The '&', '=' and ':' that callers put between encoded parts therefore stay unambiguous.
QByteArray encoded(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

// Adds the client's authentication to the request and its form.
void authenticate(QNetworkRequest &request, FormFields &fields, const ClientAuth &client, Clock *clock)
{
    const QString &method = client.method;
    if (method == QLatin1String("client_secret_basic")) {
        // RFC 6749 section 2.3.1: both parts form-encoded before they are joined.
        const QByteArray pair = encoded(client.clientId) + ':' + encoded(client.clientSecret);
        request.setRawHeader("Authorization", "Basic " + pair.toBase64());
        // Returns before client_id is appended: with Basic the id travels in the header alone.
        return;
    }
    // The other methods name the client in the form; for "none" this is all that is added.
    fields.append({QStringLiteral("client_id"), client.clientId});
    if (method == QLatin1String("client_secret_post")) {
        fields.append({QStringLiteral("client_secret"), client.clientSecret});
    } else if (method == QLatin1String("private_key_jwt") && client.assertion) {
        fields.append({QStringLiteral("client_assertion_type"),
            QStringLiteral("urn:ietf:params:oauth:client-assertion-type:jwt-bearer")});
        // Signed anew for each request, because the assertion takes the clock's current time.
        fields.append({QStringLiteral("client_assertion"),
            QString::fromLatin1(client.assertion->sign(client.clientId, client.audience, clock->nowMs()))});
    }
}

// The text to put right after an HTTP status, hence the leading space: "invalid_grant" with the
// description "expired" gives " invalid_grant (expired)". It is empty without a JSON body or an
// error code, and the server's words are cut to 100 and 300 characters.
QString errorDetails(const std::optional<Json> &body)
{
    if (!body)
        return {};
    const QString error = toQString(body->value("error", std::string()));
    const QString description = toQString(body->value("error_description", std::string())).left(300);
    if (error.isEmpty())
        return {};
    // The two-argument arg() fills both places in one pass, so a "%2" inside the server's error
    // text is not taken for a placeholder.
    return description.isEmpty() ? QStringLiteral(" %1").arg(error.left(100))
                                 : QStringLiteral(" %1 (%2)").arg(error.left(100), description);
}

} // namespace

// A key takes precedence over a secret. An empty list counts as acceptance of either, and without
// key or secret the list is not consulted at all.
QString chooseAuthMethod(const QStringList &supported, bool hasSecret, bool hasKey)
{
    if (hasKey) {
        if (!supported.isEmpty() && !supported.contains(QLatin1String("private_key_jwt")))
            throw SignInError(
                QStringLiteral("the authorization server does not take a signed client assertion (private_key_jwt)"));
        return QStringLiteral("private_key_jwt");
    }
    if (!hasSecret)
        return QStringLiteral("none");
    if (supported.isEmpty() || supported.contains(QLatin1String("client_secret_basic")))
        return QStringLiteral("client_secret_basic");
    if (supported.contains(QLatin1String("client_secret_post")))
        return QStringLiteral("client_secret_post");
    // The server lists neither secret method; Basic is tried all the same instead of failing here.
    return QStringLiteral("client_secret_basic");
}

QByteArray formBody(const FormFields &fields)
{
    QByteArray out;
    for (const auto &[name, value] : fields) {
        // Once a field is written the output holds at least its '=', so this puts '&' between
        // fields and none in front: a=1, b="x y" gives "a=1&b=x%20y".
        if (!out.isEmpty())
            out += '&';
        out += encoded(name) + '=' + encoded(value);
    }
    return out;
}

QCoro::Task<TokenGrant> requestToken(
    QUrl endpoint, FormFields fields, ClientAuth client, AuthHttpSettings settings, Clock *clock)
{
    const QString step = QStringLiteral("token request");
    // Checked before authenticate() attaches any credentials to the request.
    requireSecureUrl(endpoint, step);
    QNetworkRequest request(endpoint);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setRawHeader("Accept", "application/json");
    authenticate(request, fields, client, clock);
    const AuthHttpReply reply = co_await authHttpRequest("POST", request, formBody(fields), settings, step);
    const QString where = QStringLiteral("%1 at %2").arg(step, shownAuthUrl(endpoint));
    const std::optional<Json> body = reply.jsonObject();
    // The status is judged before the body, so an error page that is not JSON still gives a
    // TokenEndpointError, with an empty error code.
    if (reply.status < 200 || reply.status > 299)
        throw TokenEndpointError(QStringLiteral("%1: HTTP %2%3").arg(where).arg(reply.status).arg(errorDetails(body)),
            reply.status, body ? toQString(body->value("error", std::string())).left(100) : QString());
    if (!body)
        throw SignInError(QStringLiteral("%1: the answer is no JSON object").arg(where));
    TokenGrant grant;
    grant.accessToken = toQString(body->value("access_token", std::string()));
    if (grant.accessToken.isEmpty() || grant.accessToken.size() > maxTokenBytes || !isHeaderSafe(grant.accessToken))
        throw SignInError(QStringLiteral("%1: the answer holds no usable access token").arg(where));
    // A missing token_type is taken as Bearer; a different type is refused whatever the token
    // looks like.
    const QString type = toQString(body->value("token_type", std::string("Bearer")));
    if (type.compare(QLatin1String("Bearer"), Qt::CaseInsensitive) != 0)
        throw SignInError(QStringLiteral("%1: the token is of type \"%2\", not Bearer").arg(where, type.left(40)));
    grant.refreshToken = toQString(body->value("refresh_token", std::string()));
    // The access token is still usable, so the grant stands as if no refresh token had been given.
    if (grant.refreshToken.size() > maxTokenBytes)
        grant.refreshToken.clear();
    // The cap of 315,360,000 seconds is applied while the value is still a double, so a huge
    // number cannot overflow the conversion to qint64. Zero, negative and non-numeric values leave
    // the lifetime unset.
    if (const auto it = body->find("expires_in"); it != body->end() && it->is_number() && it->get<double>() > 0)
        grant.expiresInSeconds = qint64(std::min(it->get<double>(), 10.0 * 365 * 24 * 3600));
    // Stays unset when the answer has no scope, which callers can tell apart from an empty one.
    if (const auto it = body->find("scope"); it != body->end() && it->is_string())
        grant.scope = toQString(it->get<std::string>());
    co_return grant;
}

QCoro::Task<StoredRegistration> registerClient(
    QUrl endpoint, QString issuer, QUrl redirectUri, QString authMethod, QString clientName, AuthHttpSettings settings)
{
    const QString step = QStringLiteral("client registration");
    Json metadata = Json::object();
    metadata["client_name"] = toStd(clientName);
    metadata["redirect_uris"] = Json::array({toStd(redirectUri.toString())});
    metadata["grant_types"] = Json::array({"authorization_code", "refresh_token"});
    metadata["response_types"] = Json::array({"code"});
    metadata["token_endpoint_auth_method"] = toStd(authMethod);
    metadata["application_type"] = "native";
    QNetworkRequest request(endpoint);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    const AuthHttpReply reply
        = co_await authHttpRequest("POST", request, QByteArray::fromStdString(metadata.dump()), settings, step);
    const QString where = QStringLiteral("%1 at %2").arg(step, shownAuthUrl(endpoint));
    const std::optional<Json> body = reply.jsonObject();
    if (reply.status < 200 || reply.status > 299)
        throw SignInError(QStringLiteral("%1: HTTP %2%3").arg(where).arg(reply.status).arg(errorDetails(body)));
    if (!body)
        throw SignInError(QStringLiteral("%1: the answer is no JSON object").arg(where));
    StoredRegistration out;
    out.issuer = issuer;
    out.clientId = toQString(body->value("client_id", std::string()));
    if (out.clientId.isEmpty())
        throw SignInError(QStringLiteral("%1: the answer names no client_id").arg(where));
    out.clientSecret = toQString(body->value("client_secret", std::string()));
    out.authMethod = toQString(body->value("token_endpoint_auth_method", std::string()));
    // The server named no method, so it follows from the secret: none without one. With a secret,
    // a request for "none" becomes client_secret_basic, and a request for client_secret_post stays
    // as asked.
    if (out.authMethod.isEmpty())
        out.authMethod = out.clientSecret.isEmpty() ? QStringLiteral("none")
            : authMethod == QLatin1String("none")   ? QStringLiteral("client_secret_basic")
                                                    : authMethod;
    // Without an issued secret the stored method becomes "none", whatever the server named.
    if (out.authMethod != QLatin1String("none") && out.clientSecret.isEmpty())
        out.authMethod = QStringLiteral("none");
    out.redirectUri = redirectUri.toString();
    // The answer counts in seconds and the stored value in milliseconds: 2000 becomes 2000000. RFC
    // 7591 uses 0 for a secret that does not expire, so 0 leaves the field as it was.
    if (const auto it = body->find("client_secret_expires_at");
        it != body->end() && it->is_number() && it->get<qint64>() > 0)
        out.secretExpiresAtMs = it->get<qint64>() * 1000;
    co_return out;
}

QCoro::Task<> revokeToken(
    QUrl endpoint, QString token, QString hint, ClientAuth client, AuthHttpSettings settings, Clock *clock)
{
    // The try also covers the URL check and the signing in authenticate(), so an Error from either
    // is logged and does not stop the caller.
    try {
        requireSecureUrl(endpoint, QStringLiteral("token revocation"));
        QNetworkRequest request(endpoint);
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        FormFields fields{{QStringLiteral("token"), token}, {QStringLiteral("token_type_hint"), hint}};
        authenticate(request, fields, client, clock);
        const AuthHttpReply reply
            = co_await authHttpRequest("POST", request, formBody(fields), settings, QStringLiteral("token revocation"));
        // RFC 7009 has servers answer 200 even for a token they do not know, so another status is
        // worth a log line.
        if (reply.status != 200)
            qCInfo(lcTokens).noquote() << "token revocation at" << shownAuthUrl(endpoint) << "answered HTTP"
                                       << reply.status;
    } catch (const Error &e) {
        qCInfo(lcTokens).noquote() << e.message();
    }
}

} // namespace tessary::mcp
