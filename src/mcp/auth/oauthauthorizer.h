#pragma once

// OAuthAuthorizer: signs this client in to one MCP server with OAuth 2.1 as the MCP
// authorization rules describe it, and keeps its tokens.
//
// On a refusal it discovers the authorization server (authdiscovery.h), finds out who the client
// is there (a configured client id; else a client id metadata document when the server takes
// them and one is configured; else dynamic registration, kept per authorization server), and
// gets a token: by the client_credentials grant when so configured, else by an authorization
// code with PKCE (S256), state and the resource indicator, answered through a loopback redirect
// after the browser was opened. Tokens are refreshed shortly before they expire and once when
// the server calls them invalid; a 403 insufficient_scope asks for the union of the scopes held
// and the scopes demanded. Without a browser opener it never starts a sign-in: the refusal then
// fails with SignInRequiredError.

#include "mcp/auth/authdiscovery.h"
#include "mcp/auth/authstore.h"
#include "mcp/auth/clientassertion.h"
#include "mcp/auth/tokenendpoint.h"
#include "mcp/mcpauthorizer.h"

#include "base/cancellation.h"
#include "base/oneshot.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tessary::mcp {

struct OAuthSettings
{
    QString clientId; // configured (pre-registered); empty: found as described above
    QString clientSecret;
    QByteArray privateKeyPem; // for private_key_jwt
    bool clientCredentials = false; // the client_credentials grant instead of a browser sign-in
    // An https URL serving this client's metadata document, used as its client id where the
    // authorization server takes such ids; empty: none.
    QString clientMetadataUrl;
    QString clientName = QStringLiteral("Tessary");
    AuthHttpSettings http;
    std::chrono::milliseconds signInLimit{5 * 60 * 1000};
    std::chrono::milliseconds refreshMargin{60 * 1000}; // a token this close to its expiry is renewed first
};

// Opens the authorization page, in the system's browser or however the caller does it.
using BrowserOpener = std::function<void(const QUrl &url)>;

class OAuthAuthorizer : public QObject, public McpAuthorizer
{
    Q_OBJECT
public:
    // `store` keeps the tokens (shared by every authorizer of a process). A null `opener` makes
    // an authorizer that never starts a browser sign-in. Throws InvalidArgumentError for a
    // private key it cannot use.
    OAuthAuthorizer(QString serverUrl, OAuthSettings settings, std::shared_ptr<AuthStore> store, BrowserOpener opener,
        QObject *parent = nullptr);

    QByteArray authorization() const override;
    QCoro::Task<> refreshIfDue() override;
    QCoro::Task<bool> renew(AuthRefusal refusal) override;

    bool isSignedIn() const { return m_token.has_value(); }
    // Where a browser sign-in opens its page from now on; null: no sign-in is started (a refusal
    // that needs one fails with SignInRequiredError).
    void setBrowserOpener(BrowserOpener opener) { m_opener = std::move(opener); }
    const QString &serverUrl() const { return m_serverUrl; }
    // Stops a sign-in waiting for the browser (it fails with CancelledError).
    void cancelSignIn();
    // Forgets the tokens, revoking them first where the authorization server offers it.
    QCoro::Task<> signOut();

Q_SIGNALS:
    // A browser sign-in began or ended; the window shows "Waiting for the browser…" meanwhile.
    void signInStarted();
    void signInFinished();
    // A request needed a sign-in that could not be started here (no browser opener): the tokens
    // are gone or were refused for good.
    void signInRequired();

private:
    QCoro::Task<bool> doRenew(int status, BearerChallenge challenge);
    QCoro::Task<> obtain(BearerChallenge challenge, QStringList scopes);
    // The grant and the client that got it.
    QCoro::Task<std::pair<TokenGrant, ClientAuth>> authorizationCodeGrant(
        AuthorizationTarget target, QStringList scopes, CancellationToken cancel);
    QCoro::Task<ClientAuth> clientIdentity(AuthorizationServerMetadata server, QUrl redirectUri);
    QCoro::Task<bool> refresh();
    QCoro::Task<> keep(StoredToken token);
    ClientAuth storedClientAuth(const StoredToken &token) const;
    StoredToken tokenFrom(const TokenGrant &grant, const AuthorizationTarget &target, const ClientAuth &client,
        const QStringList &scopes) const;

    QString m_serverUrl;
    OAuthSettings m_settings;
    std::shared_ptr<AuthStore> m_store;
    BrowserOpener m_opener;
    std::shared_ptr<ClientAssertion> m_assertion;
    std::optional<StoredToken> m_token;
    QString m_refreshedToken; // the access token a refresh gave: a 401 for it needs a sign-in
    std::optional<OneShot<bool>> m_running; // the renewal under way, for other requests to wait on
    CancellationToken m_cancel;
};

} // namespace tessary::mcp
