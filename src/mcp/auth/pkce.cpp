/*
 * Draws random bytes from OpenSSL and derives the S256 challenge from a PKCE verifier, so that the
 * two values in a generated pair belong together.
 */
#include "pkce.h"

#include <QCryptographicHash>

#include <openssl/rand.h>

#include <stdexcept>

namespace tessary::mcp {

QByteArray randomUrlSafe(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), bytes) != 1)
        throw std::runtime_error("the system's random source failed");
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

Pkce Pkce::generate()
{
    Pkce out;
    out.verifier = randomUrlSafe(32);
    out.challenge = challengeOf(out.verifier);
    return out;
}

QByteArray Pkce::challengeOf(const QByteArray &verifier)
{
    // Hashes the verifier's base64url text as it is sent, not the raw bytes behind it.
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace tessary::mcp
