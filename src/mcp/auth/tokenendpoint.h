#pragma once

// The authorization server's token, registration and revocation endpoints: requests with the
// client authenticated as the server allows (none, client_secret_basic, client_secret_post,
// private_key_jwt), answers read and bounded.

#include "mcp/auth/authhttp.h"
#include "mcp/auth/authstore.h"
#include "mcp/auth/clientassertion.h"
#include "mcp/mcpauthorizer.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessary::mcp {

// A token endpoint that answered with an error status; `error` is its OAuth error code
// ("invalid_grant": the refresh token or code was refused).
class TokenEndpointError : public SignInError
{
public:
    TokenEndpointError(QString message, int status, QString error)
        : SignInError(std::move(message))
        , m_status(status)
        , m_error(std::move(error))
    {
    }
    int status() const { return m_status; }
    const QString &error() const { return m_error; }

private:
    int m_status;
    QString m_error;
};

struct ClientAuth
{
    QString clientId;
    QString clientSecret;
    QString method; // none, client_secret_basic, client_secret_post or private_key_jwt
    std::shared_ptr<ClientAssertion> assertion; // for private_key_jwt
    QString audience; // the issuer, for private_key_jwt
};

struct TokenGrant
{
    QString accessToken;
    QString refreshToken;
    std::optional<qint64> expiresInSeconds;
    std::optional<QString> scope;
};

using FormFields = QList<QPair<QString, QString>>;

// How a client with a secret or a key authenticates where the server supports `supported` (empty:
// the standard's default, client_secret_basic). Throws SignInError when its key is not taken.
QString chooseAuthMethod(const QStringList &supported, bool hasSecret, bool hasKey);
// application/x-www-form-urlencoded.
QByteArray formBody(const FormFields &fields);

// POSTs `fields` to the token endpoint with the client's authentication. Throws
// TokenEndpointError for an error status, SignInError for an answer without a usable token.
QCoro::Task<TokenGrant> requestToken(
    QUrl endpoint, FormFields fields, ClientAuth client, AuthHttpSettings settings, Clock *clock);

// Dynamic client registration (RFC 7591) of a native client with one loopback redirect address.
QCoro::Task<StoredRegistration> registerClient(
    QUrl endpoint, QString issuer, QUrl redirectUri, QString authMethod, QString clientName, AuthHttpSettings settings);

// Revocation (RFC 7009); failures are only logged: the token is forgotten here all the same.
QCoro::Task<> revokeToken(
    QUrl endpoint, QString token, QString hint, ClientAuth client, AuthHttpSettings settings, Clock *clock);

} // namespace tessary::mcp
