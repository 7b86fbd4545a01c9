/*
 * Builds a signed JWT from a PEM private key with OpenSSL. The constructor parses the key once, to
 * reject an unusable one and to settle the algorithm, but keeps only the PEM bytes; sign() parses
 * them again for each assertion. sign() joins the encoded header and claims with a dot, signs
 * exactly those bytes and appends the encoded signature as the third part.
 */
#include "clientassertion.h"

#include "mcp/auth/pkce.h"

#include "base/errors.h"
#include "base/json.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string_view>

namespace tessary::mcp {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The BIO reads `pem` in place, so `pem` must outlive it; the key returned stands on its own. Null
// when no key could be read, which both callers test.
KeyPtr readKey(const QByteArray &pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    return KeyPtr(key, &EVP_PKEY_free);
}

// Empty for an unsupported key, which the constructor turns into an error. An EC key must also be
// on the P-256 curve, which goes by either of two names.
QString algorithmOf(EVP_PKEY *key)
{
    if (EVP_PKEY_is_a(key, "RSA"))
        return QStringLiteral("RS256");
    if (EVP_PKEY_is_a(key, "EC")) {
        char group[64] = {};
        size_t length = 0;
        if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1
            && (std::string_view(group) == "prime256v1" || std::string_view(group) == "P-256"))
            return QStringLiteral("ES256");
    }
    return {};
}

QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

ClientAssertion::ClientAssertion(QByteArray privateKeyPem)
    : m_pem(std::move(privateKeyPem))
{
    const KeyPtr key = readKey(m_pem);
    if (!key)
        throw InvalidArgumentError(QStringLiteral("the private key file holds no PEM private key"));
    m_algorithm = algorithmOf(key.get());
    if (m_algorithm.isEmpty())
        throw InvalidArgumentError(QStringLiteral("the private key must be a P-256 (ES256) or an RSA (RS256) key"));
}

QByteArray ClientAssertion::sign(const QString &clientId, const QString &audience, qint64 nowMs) const
{
    Json header = Json::object();
    header["alg"] = toStd(m_algorithm);
    header["typ"] = "JWT";
    Json claims = Json::object();
    claims["iss"] = toStd(clientId);
    claims["sub"] = toStd(clientId);
    claims["aud"] = toStd(audience);
    // Whole seconds, rounded down: 1700000000999 ms gives iat 1700000000 and exp 1700000300.
    claims["iat"] = nowMs / 1000;
    claims["exp"] = (nowMs + lifetimeMs) / 1000;
    claims["jti"] = randomUrlSafe(16).toStdString();
    const QByteArray input = base64Url(QByteArray::fromStdString(header.dump())) + '.'
        + base64Url(QByteArray::fromStdString(claims.dump()));

    const KeyPtr key = readKey(m_pem);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t length = 0;
    // The call without a buffer only asks for the largest size the signature can take.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char *>(input.constData()),
               size_t(input.size()))
            != 1)
        throw GeneralError(QStringLiteral("the client assertion could not be signed"));
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
            reinterpret_cast<const unsigned char *>(input.constData()), size_t(input.size()))
        != 1)
        throw GeneralError(QStringLiteral("the client assertion could not be signed"));
    // A DER signature varies in length; the second call has set `length` to what it really wrote.
    signature.truncate(qsizetype(length));
    if (m_algorithm == QLatin1String("ES256")) {
        // JWS wants the two 32-byte numbers side by side, not OpenSSL's DER sequence.
        const auto *der = reinterpret_cast<const unsigned char *>(signature.constData());
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(
            d2i_ECDSA_SIG(nullptr, &der, long(signature.size())), &ECDSA_SIG_free);
        if (!parsed)
            throw GeneralError(QStringLiteral("the client assertion could not be signed"));
        QByteArray raw(64, '\0');
        // Both numbers are padded to 32 bytes: one that needs only 31 gets a leading zero, so the
        // second half starts at byte 32 whatever the values.
        BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), reinterpret_cast<unsigned char *>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), reinterpret_cast<unsigned char *>(raw.data()) + 32, 32);
        signature = raw;
    }
    return input + '.' + base64Url(signature);
}

} // namespace tessary::mcp
