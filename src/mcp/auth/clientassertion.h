#pragma once

// A signed JWT that authenticates this client at a token endpoint (private_key_jwt, RFC 7523
// section 2.2): issuer and subject the client id, audience the authorization server's issuer,
// valid for five minutes. Signed with the configured PEM private key: ES256 for a P-256 key,
// RS256 for an RSA key.

#include <QByteArray>
#include <QString>

namespace tessary::mcp {

class ClientAssertion
{
public:
    static constexpr qint64 lifetimeMs = 5 * 60 * 1000;

    // Throws InvalidArgumentError when the PEM holds no private key of a kind above (the text
    // never quotes the key).
    explicit ClientAssertion(QByteArray privateKeyPem);

    QString algorithm() const { return m_algorithm; } // "ES256" or "RS256"
    QByteArray sign(const QString &clientId, const QString &audience, qint64 nowMs) const;

private:
    QByteArray m_pem;
    QString m_algorithm;
};

} // namespace tessary::mcp
