#pragma once

// Loopback peers for sign-in tests: an authorization server whose metadata, endpoints and
// misbehaviour the test sets, an MCP server (the Streamable HTTP peer) that demands its tokens
// and scopes, and a "browser" that follows the authorization page's redirect as a user's browser
// does after the user agreed.

#include "streamablepeer.h"

#include "mcp/auth/pkce.h"

#include "support/testhttpserver.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <map>
#include <memory>

namespace tessary::test {

inline QMap<QString, QString> formFields(const QByteArray &body)
{
    QMap<QString, QString> out;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0)
            continue;
        auto decode = [](QByteArray part) { return QUrl::fromPercentEncoding(part.replace('+', ' ')); };
        out.insert(decode(pair.left(equals)), decode(pair.mid(equals + 1)));
    }
    return out;
}

class AuthServerPeer
{
public:
    QString tenant; // the issuer's path ("/tenant1"), empty for none
    // The metadata document's location; empty: RFC 8414 with the tenant inserted.
    QString metadataPath;
    bool openIdStyle = false; // metadata served as OpenID Connect discovery
    bool registration = true;
    bool cimd = false;
    QStringList authMethods{QStringLiteral("none")};
    QStringList codeChallengeMethods{QStringLiteral("S256")};
    QStringList scopesSupported;
    bool sendsIssuer = false;
    QString answeredIssuer; // the "iss" the redirect carries; empty: the real one when sendsIssuer
    bool omitIssuer = false; // the redirect carries no "iss", whatever the metadata promised
    QStringList withheld; // scopes never granted, whatever is asked
    QString issuerOverride; // the issuer the metadata names; empty: the real one
    QByteArray answeredState; // the state the redirect carries; empty: the one asked for
    QString refusal; // the redirect carries this error instead of a code
    int expiresIn = 3600;
    bool refreshTokens = true;
    bool refuseRefresh = false;
    QByteArray metadataPadding; // extra bytes in the metadata document
    bool revocation = false; // advertises a revocation endpoint (RFC 7009)

    AuthServerPeer()
    {
        m_server.setKeepAlive(true);
        m_server.setHandler([this](const RecordedRequest &request) { return handle(request); });
        m_server.listen();
    }

    TestHttpServer &server() { return m_server; }
    QString origin() const { return m_server.url().toString(QUrl::RemovePath | QUrl::StripTrailingSlash); }
    QString issuer() const { return origin() + tenant; }
    QString metadataLocation() const
    {
        if (!metadataPath.isEmpty())
            return metadataPath;
        return (openIdStyle ? QStringLiteral("/.well-known/openid-configuration")
                            : QStringLiteral("/.well-known/oauth-authorization-server"))
            + tenant;
    }

    // What the endpoints were asked, in order.
    QList<QMap<QString, QString>> authorizationRequests;
    QList<QMap<QString, QString>> tokenRequests;
    QList<QByteArray> tokenAuthorizationHeaders;
    QList<Json> registrations;
    QList<QMap<QString, QString>> revocations;
    QList<QByteArray> requestedPaths;
    // token -> scopes granted with it
    std::map<QByteArray, QStringList> issued;

    bool holds(const QByteArray &token, const QStringList &scopes) const
    {
        const auto it = issued.find(token);
        if (it == issued.end())
            return false;
        for (const QString &scope : scopes) {
            if (!it->second.contains(scope))
                return false;
        }
        return true;
    }

private:
    ScriptedReply handle(const RecordedRequest &request)
    {
        const QByteArray path
            = request.path.left(request.path.indexOf('?') < 0 ? request.path.size() : request.path.indexOf('?'));
        requestedPaths.append(path);
        if (request.method == "GET" && path == metadataLocation().toUtf8())
            return ScriptedReply::json(200, metadata());
        if (request.method == "GET" && path == (tenant + QStringLiteral("/authorize")).toUtf8())
            return authorize(request);
        if (request.method == "POST" && path == (tenant + QStringLiteral("/token")).toUtf8())
            return token(request);
        if (request.method == "POST" && path == (tenant + QStringLiteral("/revoke")).toUtf8() && revocation) {
            const QMap<QString, QString> fields = formFields(request.body);
            revocations.append(fields);
            issued.erase(fields.value(QStringLiteral("token")).toUtf8());
            m_refreshTokens.remove(fields.value(QStringLiteral("token")));
            return ScriptedReply::json(200, "{}");
        }
        if (request.method == "POST" && path == (tenant + QStringLiteral("/register")).toUtf8() && registration) {
            const Json body = Json::parse(request.body.toStdString(), nullptr, false);
            registrations.append(body);
            const std::string method = body.value("token_endpoint_auth_method", std::string("none"));
            Json answer{
                {"client_id", "dyn-" + std::to_string(registrations.size())}, {"token_endpoint_auth_method", method}};
            if (method != "none")
                answer["client_secret"] = "dyn-secret";
            return ScriptedReply::json(201, QByteArray::fromStdString(answer.dump()));
        }
        return ScriptedReply::json(404, R"({"error":"not_found"})");
    }

    QByteArray metadata() const
    {
        Json document{{"issuer", toStd(issuerOverride.isEmpty() ? issuer() : issuerOverride)},
            {"authorization_endpoint", toStd(issuer() + QStringLiteral("/authorize"))},
            {"token_endpoint", toStd(issuer() + QStringLiteral("/token"))},
            {"response_types_supported", Json::array({"code"})}};
        if (registration)
            document["registration_endpoint"] = toStd(issuer() + QStringLiteral("/register"));
        if (revocation)
            document["revocation_endpoint"] = toStd(issuer() + QStringLiteral("/revoke"));
        auto list = [](const QStringList &items) {
            Json out = Json::array();
            for (const QString &item : items)
                out.push_back(toStd(item));
            return out;
        };
        if (!codeChallengeMethods.isEmpty())
            document["code_challenge_methods_supported"] = list(codeChallengeMethods);
        document["token_endpoint_auth_methods_supported"] = list(authMethods);
        if (!scopesSupported.isEmpty())
            document["scopes_supported"] = list(scopesSupported);
        if (cimd)
            document["client_id_metadata_document_supported"] = true;
        if (sendsIssuer)
            document["authorization_response_iss_parameter_supported"] = true;
        if (!metadataPadding.isEmpty())
            document["padding"] = metadataPadding.toStdString();
        return QByteArray::fromStdString(document.dump());
    }

    ScriptedReply authorize(const RecordedRequest &request)
    {
        const QUrlQuery query(QUrl(QString::fromUtf8(request.path)).query());
        QMap<QString, QString> fields;
        for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
            fields.insert(name, value);
        // The same page loaded again (a browser may repeat a GET) is the same sign-in.
        qsizetype index = authorizationRequests.indexOf(fields);
        if (index < 0) {
            authorizationRequests.append(fields);
            index = authorizationRequests.size() - 1;
        }
        QUrl back(fields.value(QStringLiteral("redirect_uri")));
        QUrlQuery answer;
        if (refusal.isEmpty())
            answer.addQueryItem(QStringLiteral("code"), QStringLiteral("code-%1").arg(index + 1));
        else
            answer.addQueryItem(QStringLiteral("error"), refusal);
        answer.addQueryItem(QStringLiteral("state"),
            answeredState.isEmpty() ? fields.value(QStringLiteral("state")) : QString::fromUtf8(answeredState));
        if (!omitIssuer && !answeredIssuer.isEmpty())
            answer.addQueryItem(QStringLiteral("iss"), answeredIssuer);
        else if (!omitIssuer && sendsIssuer)
            answer.addQueryItem(QStringLiteral("iss"), issuer());
        back.setQuery(answer);
        ScriptedReply reply;
        reply.status = 302;
        reply.headers.append({"Location", back.toEncoded()});
        return reply;
    }

    ScriptedReply token(const RecordedRequest &request)
    {
        const QMap<QString, QString> fields = formFields(request.body);
        tokenRequests.append(fields);
        tokenAuthorizationHeaders.append(request.header("authorization"));
        const QString grant = fields.value(QStringLiteral("grant_type"));
        QStringList scopes = fields.value(QStringLiteral("scope")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (grant == QLatin1String("authorization_code")) {
            // The verifier must be the one the challenge was made from.
            const int index = fields.value(QStringLiteral("code")).mid(5).toInt() - 1;
            if (index < 0 || index >= authorizationRequests.size())
                return ScriptedReply::json(400, R"({"error":"invalid_grant"})");
            const auto &asked = authorizationRequests[index];
            if (mcp::Pkce::challengeOf(fields.value(QStringLiteral("code_verifier")).toUtf8())
                != asked.value(QStringLiteral("code_challenge")).toUtf8())
                return ScriptedReply::json(
                    400, R"({"error":"invalid_grant","error_description":"PKCE verification failed"})");
            scopes = asked.value(QStringLiteral("scope")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        } else if (grant == QLatin1String("refresh_token")) {
            if (refuseRefresh || !m_refreshTokens.contains(fields.value(QStringLiteral("refresh_token"))))
                return ScriptedReply::json(
                    400, R"({"error":"invalid_grant","error_description":"refresh token expired"})");
            scopes = m_refreshTokens.value(fields.value(QStringLiteral("refresh_token")));
        }
        for (const QString &scope : withheld)
            scopes.removeAll(scope);
        const QByteArray access = "access-" + QByteArray::number(++m_counter);
        issued[access] = scopes;
        Json answer{{"access_token", access.toStdString()}, {"token_type", "Bearer"}, {"expires_in", expiresIn}};
        if (refreshTokens && grant != QLatin1String("client_credentials")) {
            const QString refresh = QStringLiteral("refresh-%1").arg(m_counter);
            m_refreshTokens.insert(refresh, scopes);
            answer["refresh_token"] = toStd(refresh);
        }
        if (!scopes.isEmpty())
            answer["scope"] = toStd(scopes.join(QLatin1Char(' ')));
        return ScriptedReply::json(200, QByteArray::fromStdString(answer.dump()));
    }

    TestHttpServer m_server;
    QMap<QString, QStringList> m_refreshTokens;
    int m_counter = 0;
};

// The MCP peer behind the authorization server: protected resource metadata at the path-inserted
// well-known location, 401 without a token it issued, 403 insufficient_scope when a request's
// method needs scopes the token lacks.
class ProtectedPeer
{
public:
    StreamablePeer peer;
    AuthServerPeer *authServer;
    QStringList scopesSupported;
    QString challengeScope; // the scope the 401 names
    std::map<std::string, QStringList> methodScopes; // JSON-RPC method -> scopes it needs
    bool metadataInHeader = true;
    QString resourceOverride;

    explicit ProtectedPeer(AuthServerPeer *server)
        : authServer(server)
    {
        peer.before = [this](const RecordedRequest &request) { return guard(request); };
    }

    QString url() const { return peer.url(); }
    QString metadataUrl()
    {
        return peer.server().url(QStringLiteral("/.well-known/oauth-protected-resource/mcp")).toString();
    }
    QList<QByteArray> authorizations;

private:
    std::optional<ScriptedReply> guard(const RecordedRequest &request)
    {
        if (request.method == "GET" && request.path == "/.well-known/oauth-protected-resource/mcp") {
            Json document{{"resource", toStd(resourceOverride.isEmpty() ? url() : resourceOverride)},
                {"authorization_servers", Json::array({toStd(authServer->issuer())})}};
            if (!scopesSupported.isEmpty()) {
                Json list = Json::array();
                for (const QString &scope : scopesSupported)
                    list.push_back(toStd(scope));
                document["scopes_supported"] = list;
            }
            return ScriptedReply::json(200, QByteArray::fromStdString(document.dump()));
        }
        if (request.path.startsWith("/.well-known/"))
            return ScriptedReply::json(404, "{}");
        const QByteArray authorization = request.header("authorization");
        authorizations.append(authorization);
        const QByteArray token = authorization.startsWith("Bearer ") ? authorization.mid(7) : QByteArray();
        QByteArray challenge = "Bearer error=\"invalid_token\"";
        if (metadataInHeader)
            challenge += ", resource_metadata=\"" + metadataUrl().toUtf8() + '"';
        if (!challengeScope.isEmpty())
            challenge += ", scope=\"" + challengeScope.toUtf8() + '"';
        if (!authServer->holds(token, {})) {
            ScriptedReply reply = ScriptedReply::json(401, R"({"error":"invalid_token"})");
            reply.headers.append({"WWW-Authenticate", challenge});
            return reply;
        }
        const Json message = Json::parse(request.body.toStdString(), nullptr, false);
        const std::string method = message.is_object() ? message.value("method", std::string()) : std::string();
        if (const auto it = methodScopes.find(method);
            it != methodScopes.end() && !authServer->holds(token, it->second)) {
            ScriptedReply reply = ScriptedReply::json(403, R"({"error":"insufficient_scope"})");
            reply.headers.append({"WWW-Authenticate",
                "Bearer error=\"insufficient_scope\", scope=\"" + it->second.join(' ').toUtf8()
                    + "\", resource_metadata=\"" + metadataUrl().toUtf8() + '"'});
            return reply;
        }
        return std::nullopt;
    }
};

// Opens the authorization page as a browser would and follows its redirect to the client's
// loopback address. Counts the pages it opened.
class TestBrowser
{
public:
    int opened = 0;
    QList<QUrl> urls;

    std::function<void(const QUrl &)> opener()
    {
        return [this](const QUrl &url) {
            ++opened;
            urls.append(url);
            QNetworkRequest request(url);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            QNetworkReply *reply = m_network.get(request);
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        };
    }

private:
    QNetworkAccessManager m_network;
};

} // namespace tessary::test
