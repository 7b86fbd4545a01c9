#pragma once

// The random values of an authorization request: the PKCE verifier with its S256 challenge
// (RFC 7636), and the state that ties the answer to the request.

#include <QByteArray>

namespace tessary::mcp {

// `bytes` random bytes from the system's secure source, base64url without padding.
QByteArray randomUrlSafe(int bytes);

struct Pkce
{
    QByteArray verifier; // 43 characters: 32 random bytes
    QByteArray challenge; // base64url(SHA-256(verifier)), no padding

    static Pkce generate();
    static QByteArray challengeOf(const QByteArray &verifier);
};

} // namespace tessary::mcp
