/*
 * Holds the bearer token for one MCP server and renews it through OAuth. renew() answers a refused
 * request and refreshIfDue() a token close to its expiry; both lead to refresh(), which spends the
 * refresh token, or to obtain(), which discovers the authorization server and uses client
 * credentials or a browser sign-in. m_running lets requests that arrive during a renewal share it
 * instead of starting a second one. QPointer guards taken before a co_await tell afterwards
 * whether the object still exists. New tokens go through keep(), which sets the one in memory
 * before it writes to the store.
 */
#include "oauthauthorizer.h"

#include "mcp/auth/loopbackredirect.h"
#include "mcp/auth/pkce.h"

#include <QLoggingCategory>
#include <QPointer>

namespace tessary::mcp {

Q_LOGGING_CATEGORY(lcAuthorizer, "tessary.mcp.auth")

namespace {

const QString offlineAccess = QStringLiteral("offline_access");

// Appends what is missing and keeps the order: "read" plus "read write" gives "read write".
void addScopes(QStringList &to, const QStringList &more)
{
    for (const QString &scope : more) {
        if (!to.contains(scope))
            to.append(scope);
    }
}

} // namespace

// A configured key that cannot be used makes ClientAssertion throw, and so this constructor too. A
// token found in the store is taken over, so requests can carry it without a new sign-in.
OAuthAuthorizer::OAuthAuthorizer(
    QString serverUrl, OAuthSettings settings, std::shared_ptr<AuthStore> store, BrowserOpener opener, QObject *parent)
    : QObject(parent)
    , m_serverUrl(std::move(serverUrl))
    , m_settings(std::move(settings))
    , m_store(std::move(store))
    , m_opener(std::move(opener))
{
    if (!m_settings.privateKeyPem.isEmpty())
        m_assertion = std::make_shared<ClientAssertion>(m_settings.privateKeyPem);
    if (m_store)
        m_token = m_store->token(m_serverUrl);
}

// Empty without a token. renew() compares this value with the one a refused request sent, so both
// must be built the same way.
QByteArray OAuthAuthorizer::authorization() const
{
    return m_token ? "Bearer " + m_token->accessToken.toLatin1() : QByteArray();
}

void OAuthAuthorizer::cancelSignIn()
{
    // A running sign-in holds a copy of the old token and is ended through it. The fresh one keeps
    // the next sign-in from starting out cancelled.
    m_cancel.cancel();
    m_cancel = CancellationToken();
}

// Called ahead of a request. Failures of the kind Error are only logged: the request then goes out
// with the token at hand, and a refusal brings renew() into play.
QCoro::Task<> OAuthAuthorizer::refreshIfDue()
{
    // The margin is counted in the same milliseconds as the expiry: with a margin of 60000 and an
    // expiry at 1000000, the token is due from 940000. A token without an expiry is never due
    // here.
    if (!m_token || !m_token->expiresAtMs
        || m_settings.http.clock->nowMs() < *m_token->expiresAtMs - qint64(m_settings.refreshMargin.count()))
        co_return;
    // Waits for the renewal under way and ignores its error, which the coroutine that started it
    // deals with.
    if (m_running) {
        try {
            co_await m_running->wait();
        } catch (...) {
        }
        co_return;
    }
    if (m_token->refreshToken.isEmpty() && !m_token->clientCredentials)
        co_return; // only the user can renew it; the server's refusal will say so
    // Set before the first co_await, so that a caller that comes in during the renewal finds it.
    OneShot<bool> running;
    m_running = running;
    QPointer<OAuthAuthorizer> self(this);
    bool renewed = false;
    try {
        if (!m_token->refreshToken.isEmpty())
            renewed = co_await refresh();
        else
            co_await obtain(BearerChallenge{}, m_token->scopes);
    } catch (const Error &e) {
        qCInfo(lcAuthorizer).noquote() << "the token for" << m_serverUrl
                                       << "could not be renewed before it expired:" << e.message();
    }
    // The slot is freed before the waiters are woken, so one that needs another renewal can start
    // it.
    if (self)
        m_running.reset();
    running.setValue(renewed);
}

// True means the request is worth sending again with the current authorization(); false leaves the
// refusal as it stands. Errors from the sign-in are passed on.
QCoro::Task<bool> OAuthAuthorizer::renew(AuthRefusal refusal)
{
    if (refusal.status != 401 && refusal.status != 403)
        co_return false;
    const BearerChallenge challenge = parseBearerChallenge(refusal.challenge);
    if (refusal.status == 403 && challenge.error != QLatin1String("insufficient_scope"))
        co_return false; // refused for another reason than the token's scopes
    // Another request renewed the token meanwhile: this one tries with that first.
    const QByteArray current = authorization();
    if (!current.isEmpty() && current != refusal.sentAuthorization)
        co_return true;
    // Shares the outcome of the renewal under way, exceptions included, so several requests
    // refused together cause one sign-in.
    if (m_running)
        co_return co_await m_running->wait();
    OneShot<bool> running;
    m_running = running;
    QPointer<OAuthAuthorizer> self(this);
    try {
        const bool renewed = co_await doRenew(refusal.status, challenge);
        if (self)
            m_running.reset();
        running.setValue(renewed);
        co_return renewed;
    } catch (...) {
        // As on success, the slot is freed first. The error goes both to the waiters and to the
        // caller that started the renewal; without setError() the waiters would get no result.
        if (self)
            m_running.reset();
        running.setError(std::current_exception());
        throw;
    }
}

// The steps behind renew(), which makes sure that only one call runs at a time. Status 401 means
// the token itself was refused; what reaches the end is a 403 for missing scopes.
QCoro::Task<bool> OAuthAuthorizer::doRenew(int status, BearerChallenge challenge)
{
    QPointer<OAuthAuthorizer> self(this);
    if (status == 401) {
        // An expired token is renewed once without the user; a token the refresh itself gave
        // that is still refused needs a new sign-in.
        if (m_token && !m_token->refreshToken.isEmpty() && m_token->accessToken != m_refreshedToken) {
            const bool refreshed = co_await refresh();
            if (!self)
                throw CancelledError();
            if (refreshed)
                co_return true;
        }
        // Also reached when the refresh was refused. Here only the scopes the challenge names are
        // asked for, and obtain() fills in the resource's own if there are none.
        co_await obtain(challenge, scopeList(challenge.scope));
        co_return true;
    }
    // Step-up: what is held and what this request needs, so nothing granted before is lost.
    QStringList scopes = m_token ? m_token->scopes : QStringList();
    // With "read" held and "write" demanded, the new token is requested for "read write".
    addScopes(scopes, scopeList(challenge.scope));
    co_await obtain(challenge, scopes);
    co_return true;
}

// Gets a new token without a refresh token, by client credentials when the settings say so, else
// through the browser. It returns only after keep() has taken the token; every failure is thrown.
QCoro::Task<> OAuthAuthorizer::obtain(BearerChallenge challenge, QStringList scopes)
{
    QPointer<OAuthAuthorizer> self(this);
    const AuthorizationTarget target = co_await discoverAuthorization(QUrl(m_serverUrl), challenge, m_settings.http);
    if (!self)
        throw CancelledError();
    if (scopes.isEmpty())
        scopes = target.resourceScopes;
    // This grant identifies the program, not a user, so no browser is opened. It needs a
    // configured client id, since no client is registered on this path.
    if (m_settings.clientCredentials) {
        if (m_settings.clientId.isEmpty())
            throw SignInError(QStringLiteral("the client credentials grant needs a client id"));
        ClientAuth client;
        client.clientId = m_settings.clientId;
        client.clientSecret = m_settings.clientSecret;
        client.assertion = m_assertion;
        client.audience = target.server.issuer;
        client.method = chooseAuthMethod(
            target.server.tokenEndpointAuthMethods, !client.clientSecret.isEmpty(), m_assertion != nullptr);
        FormFields fields{{QStringLiteral("grant_type"), QStringLiteral("client_credentials")},
            {QStringLiteral("resource"), target.resource}};
        if (!scopes.isEmpty())
            fields.append({QStringLiteral("scope"), scopes.join(QLatin1Char(' '))});
        const TokenGrant grant = co_await requestToken(
            target.server.tokenEndpoint, fields, client, m_settings.http, m_settings.http.clock);
        if (!self)
            throw CancelledError();
        StoredToken token = tokenFrom(grant, target, client, scopes);
        // refreshIfDue() reads this mark: such a token can be requested anew even without a
        // refresh token.
        token.clientCredentials = true;
        co_await keep(std::move(token));
        co_return;
    }
    // Without a way to open a browser the sign-in cannot run here; the signal and the error tell
    // the application that the user has to act.
    if (!m_opener) {
        Q_EMIT signInRequired();
        throw SignInRequiredError(QStringLiteral("%1: the MCP server at %2 needs you to sign in")
                                      .arg(QLatin1String(SignInRequiredError::headline), shownAuthUrl(QUrl(m_serverUrl))));
    }
    if (target.server.scopesSupported.contains(offlineAccess) && !scopes.contains(offlineAccess))
        scopes.append(offlineAccess); // a refresh token spares the user the next sign-in
    // Taken before anyone hears of the sign-in: a cancel that comes while the client is still
    // being registered ends it too.
    const CancellationToken cancel = m_cancel;
    Q_EMIT signInStarted();
    // The exception is held back so that signInFinished() follows signInStarted() on failure as
    // well, as long as this object exists; it is rethrown after that.
    std::exception_ptr failure;
    try {
        const auto [grant, client] = co_await authorizationCodeGrant(target, scopes, cancel);
        if (!self)
            throw CancelledError();
        co_await keep(tokenFrom(grant, target, client, scopes));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        Q_EMIT signInFinished();
    if (failure)
        std::rethrow_exception(failure);
}

// The authorization code flow: open the loopback listener, settle the client identity, send the
// browser off, check the answer and redeem the code. `target` is taken by value, which keeps
// `server` valid across the co_awaits.
QCoro::Task<std::pair<TokenGrant, ClientAuth>> OAuthAuthorizer::authorizationCodeGrant(
    AuthorizationTarget target, QStringList scopes, CancellationToken cancel)
{
    const AuthorizationServerMetadata &server = target.server;
    if (server.authorizationEndpoint.isEmpty())
        throw SignInError(QStringLiteral("authorization server %1: its metadata names no authorization_endpoint")
                              .arg(server.issuer.left(200)));
    // Without PKCE a code caught on its way back could be redeemed by anyone.
    if (server.fromMetadata && !server.codeChallengeMethods.contains(QLatin1String("S256")))
        throw SignInError(
            QStringLiteral("authorization server %1: it does not support PKCE with S256, so no sign-in is attempted")
                .arg(server.issuer.left(200)));
    QPointer<OAuthAuthorizer> self(this);
    LoopbackRedirect redirect;
    // A registration is made for one redirect address: its port is taken again when it is free.
    quint16 preferredPort = 0;
    // Only a registered client is bound to a port this way. A kept address ending in
    // ":49200/callback" gives 49200; one without a port gives 0, which means any.
    if (m_settings.clientId.isEmpty() && m_store) {
        if (const auto registration = m_store->registration(server.issuer))
            preferredPort = quint16(QUrl(registration->redirectUri).port(0));
    }
    if (!redirect.listen(preferredPort))
        throw SignInError(QStringLiteral("authorization request: no loopback port could be opened for the answer"));
    // The listener has to be open by now, because a registration contains the address with its
    // port.
    const ClientAuth client = co_await clientIdentity(server, redirect.redirectUri());
    if (!self)
        throw CancelledError();
    // A cancel that came during the registration stops here, before a browser window opens.
    cancel.throwIfCancelled();

    const Pkce pkce = Pkce::generate();
    // Fresh for each sign-in; the listener accepts only a callback that repeats it.
    const QByteArray state = randomUrlSafe(24);
    FormFields request{{QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("client_id"), client.clientId},
        {QStringLiteral("redirect_uri"), redirect.redirectUri().toString()},
        {QStringLiteral("code_challenge"), QString::fromLatin1(pkce.challenge)},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), QString::fromLatin1(state)}, {QStringLiteral("resource"), target.resource}};
    if (!scopes.isEmpty())
        request.append({QStringLiteral("scope"), scopes.join(QLatin1Char(' '))});
    // Percent-encoded here, every reserved character included: a '+' left alone would be read
    // as a space.
    QUrl url = server.authorizationEndpoint;
    // An authorization endpoint may have a query of its own, which has to stay: "tenant=a" becomes
    // "tenant=a&response_type=code&...".
    const QString kept = url.query(QUrl::FullyEncoded);
    url.setQuery((kept.isEmpty() ? QString() : kept + QLatin1Char('&')) + QString::fromLatin1(formBody(request)),
        QUrl::StrictMode);
    requireSecureUrl(url, QStringLiteral("authorization request"));

    qCInfo(lcAuthorizer).noquote() << "signing in to" << shownAuthUrl(QUrl(m_serverUrl)) << "at"
                                   << server.issuer.left(200);
    // No co_await stands between this and wait(), which stores the state before it first suspends,
    // so the callback cannot be handled before the state is known.
    m_opener(url);
    const RedirectAnswer answer
        = co_await redirect.wait(state, m_settings.http.clock, m_settings.signInLimit, cancel);
    if (!self)
        throw CancelledError();
    // RFC 9207: an answer that names another issuer came through a mixed-up flow; its code is
    // not redeemed (at the wrong server it would be the attacker's).
    if (server.sendsIssuer && !answer.issuer)
        throw SignInError(QStringLiteral(
            "authorization response: the authorization server promised to name itself (iss) and did not"));
    if (answer.issuer && *answer.issuer != server.issuer)
        throw SignInError(QStringLiteral("authorization response: it names the issuer %1, not %2; the code is not used")
                              .arg(answer.issuer->left(200), server.issuer.left(200)));

    // The redirect address must be the one sent in the authorization request. It can still be
    // built although the listener has closed, because the port is remembered. The verifier proves
    // that this client began the flow.
    FormFields fields{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), answer.code}, {QStringLiteral("redirect_uri"), redirect.redirectUri().toString()},
        {QStringLiteral("code_verifier"), QString::fromLatin1(pkce.verifier)},
        {QStringLiteral("resource"), target.resource}};
    TokenGrant grant
        = co_await requestToken(server.tokenEndpoint, fields, client, m_settings.http, m_settings.http.clock);
    co_return std::make_pair(std::move(grant), client);
}

// Chooses who this client is, in this order: the configured id, the address of the metadata
// document, a kept registration, a new registration. The first that applies wins, so a configured
// id is never replaced by a registration.
QCoro::Task<ClientAuth> OAuthAuthorizer::clientIdentity(AuthorizationServerMetadata server, QUrl redirectUri)
{
    ClientAuth client;
    client.audience = server.issuer;
    client.assertion = m_assertion;
    if (!m_settings.clientId.isEmpty()) {
        client.clientId = m_settings.clientId;
        client.clientSecret = m_settings.clientSecret;
        client.method
            = chooseAuthMethod(server.tokenEndpointAuthMethods, !client.clientSecret.isEmpty(), m_assertion != nullptr);
        co_return client;
    }
    // The configured key goes with the configured client id and is not used for any other
    // identity.
    client.assertion.reset();
    if (server.clientIdMetadataDocuments && !m_settings.clientMetadataUrl.isEmpty()) {
        // The address of the document serves as the client id itself, without any registration.
        client.clientId = m_settings.clientMetadataUrl;
        client.method = QStringLiteral("none");
        co_return client;
    }
    if (server.registrationEndpoint.isEmpty())
        throw SignInError(QStringLiteral(
            "authorization server %1: it takes no registration of new clients; configure a client id for this server")
                              .arg(server.issuer.left(200)));
    const qint64 now = m_settings.http.clock->nowMs();
    if (m_store) {
        const auto kept = m_store->registration(server.issuer);
        // A registration is reused only for exactly the same redirect address. If the old port was
        // taken and the listener got another, the strings differ and a new registration follows;
        // so it does once the secret has expired.
        if (kept && kept->redirectUri == redirectUri.toString()
            && (!kept->secretExpiresAtMs || *kept->secretExpiresAtMs > now)) {
            client.clientId = kept->clientId;
            client.clientSecret = kept->clientSecret;
            client.method = kept->authMethod;
            co_return client;
        }
    }
    // A native client keeps no secret it could be trusted with, but takes one it is given.
    QString method = QStringLiteral("none");
    // An empty list is no objection to "none". Only a list that leaves it out, such as one with
    // just "client_secret_basic", makes the client ask for another method.
    if (!server.tokenEndpointAuthMethods.isEmpty() && !server.tokenEndpointAuthMethods.contains(method))
        method = chooseAuthMethod(server.tokenEndpointAuthMethods, true, false);
    QPointer<OAuthAuthorizer> self(this);
    const StoredRegistration registration = co_await registerClient(
        server.registrationEndpoint, server.issuer, redirectUri, method, m_settings.clientName, m_settings.http);
    if (!self)
        throw CancelledError();
    if (m_store) {
        // A failed save does not stop the sign-in: the registration just received is used anyway.
        try {
            co_await m_store->saveRegistration(registration);
        } catch (const std::exception &e) {
            qCWarning(lcAuthorizer) << "the client registration could not be kept:" << e.what();
        }
    }
    client.clientId = registration.clientId;
    client.clientSecret = registration.clientSecret;
    client.method = registration.authMethod;
    co_return client;
}

// Rebuilds the identity the token was issued to, for refreshing and revoking. A secret is added
// only if its client id is the token's own, so a changed setting or a newer registration does not
// lend its secret to an old token.
ClientAuth OAuthAuthorizer::storedClientAuth(const StoredToken &token) const
{
    ClientAuth client;
    client.clientId = token.clientId;
    client.method = token.authMethod;
    client.audience = token.issuer;
    if (token.clientId == m_settings.clientId) {
        client.clientSecret = m_settings.clientSecret;
        client.assertion = m_assertion;
    } else if (m_store) {
        if (const auto registration = m_store->registration(token.issuer);
            registration && registration->clientId == token.clientId)
            client.clientSecret = registration->clientSecret;
    }
    return client;
}

// Trades the refresh token for a new access token without the user. Needs m_token to be set, which
// the callers check. False means the server refused and a new sign-in is needed; other failures
// are thrown and leave the token in place.
QCoro::Task<bool> OAuthAuthorizer::refresh()
{
    // A copy, because m_token may be replaced or reset while the request is under way.
    const StoredToken old = *m_token;
    FormFields fields{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), old.refreshToken}, {QStringLiteral("resource"), old.resource}};
    QPointer<OAuthAuthorizer> self(this);
    TokenGrant grant;
    bool refused = false;
    try {
        grant = co_await requestToken(
            QUrl(old.tokenEndpoint), fields, storedClientAuth(old), m_settings.http, m_settings.http.clock);
    } catch (const TokenEndpointError &e) {
        // Only these two statuses count as a refusal of the refresh token. A 503, for example, is
        // passed on, so a passing failure does not cost the user the sign-in.
        if (e.status() != 400 && e.status() != 401)
            throw;
        qCInfo(lcAuthorizer).noquote() << "the refresh for" << shownAuthUrl(QUrl(m_serverUrl))
                                       << "was refused:" << e.message();
        refused = true;
    }
    if (refused) {
        // The refresh token was refused: only a new sign-in helps.
        if (self && m_token && m_token->accessToken == old.accessToken) {
            m_token.reset();
            if (m_store)
                co_await m_store->forgetToken(m_serverUrl);
        }
        co_return false;
    }
    if (!self)
        throw CancelledError();
    // Starts from the old token, so what the answer leaves out stays as it was: the refresh token
    // when none is sent, and the scopes. The expiry is the exception and is cleared when missing.
    StoredToken token = old;
    token.accessToken = grant.accessToken;
    if (!grant.refreshToken.isEmpty())
        token.refreshToken = grant.refreshToken; // rotated
    // 3600 seconds granted at 1000000 ms give an expiry at 4600000 ms.
    token.expiresAtMs = grant.expiresInSeconds
        ? std::optional<qint64>(m_settings.http.clock->nowMs() + *grant.expiresInSeconds * 1000)
        : std::nullopt;
    if (grant.scope)
        token.scopes = scopeList(*grant.scope);
    // doRenew() compares with this: if the server refuses even this token, it goes on to obtain()
    // instead of refreshing again and again.
    m_refreshedToken = token.accessToken;
    co_await keep(std::move(token));
    co_return true;
}

// Gathers what a later refresh or revocation needs, endpoints and client included, so that neither
// has to discover the server again.
StoredToken OAuthAuthorizer::tokenFrom(const TokenGrant &grant, const AuthorizationTarget &target,
    const ClientAuth &client, const QStringList &scopes) const
{
    StoredToken token;
    token.server = m_serverUrl;
    token.issuer = target.server.issuer;
    token.resource = target.resource;
    token.tokenEndpoint = target.server.tokenEndpoint.toString();
    token.revocationEndpoint = target.server.revocationEndpoint.toString();
    token.clientId = client.clientId;
    token.authMethod = client.method;
    token.accessToken = grant.accessToken;
    token.refreshToken = grant.refreshToken;
    if (grant.expiresInSeconds)
        token.expiresAtMs = m_settings.http.clock->nowMs() + *grant.expiresInSeconds * 1000;
    // A server that names no scope has granted those requested.
    token.scopes = grant.scope ? scopeList(*grant.scope) : scopes;
    return token;
}

// The token counts from the first line on, before the store has finished writing. A failed write
// is logged and not thrown.
QCoro::Task<> OAuthAuthorizer::keep(StoredToken token)
{
    m_token = token;
    if (!m_store)
        co_return;
    try {
        co_await m_store->saveToken(std::move(token));
    } catch (const std::exception &e) {
        // The sign-in holds for this run all the same.
        qCWarning(lcAuthorizer) << "the token could not be kept in the store:" << e.what();
    }
}

// Ends a running sign-in, revokes the tokens at the server if it has an endpoint for that, and
// forgets the stored copy. With no token in memory, the one in the store is revoked instead.
QCoro::Task<> OAuthAuthorizer::signOut()
{
    cancelSignIn();
    if (!m_token && m_store)
        m_token = m_store->token(m_serverUrl);
    if (!m_token)
        co_return;
    const StoredToken token = *m_token;
    // Cleared before the first co_await: authorization() is empty from here on, even while the
    // revocation is still under way.
    m_token.reset();
    QPointer<OAuthAuthorizer> self(this);
    if (!token.revocationEndpoint.isEmpty()) {
        const ClientAuth client = storedClientAuth(token);
        // The refresh token goes first, as the one that could still bring new access tokens.
        if (!token.refreshToken.isEmpty())
            co_await revokeToken(QUrl(token.revocationEndpoint), token.refreshToken, QStringLiteral("refresh_token"),
                client, m_settings.http, m_settings.http.clock);
        co_await revokeToken(QUrl(token.revocationEndpoint), token.accessToken, QStringLiteral("access_token"), client,
            m_settings.http, m_settings.http.clock);
    }
    if (self && m_store)
        co_await m_store->forgetToken(m_serverUrl);
}

} // namespace tessary::mcp
