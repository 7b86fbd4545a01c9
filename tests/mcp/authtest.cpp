#include "authpeers.h"

#include "mcp/auth/authdiscovery.h"
#include "mcp/auth/authstore.h"
#include "mcp/auth/bearerchallenge.h"
#include "mcp/auth/browserlaunch.h"
#include "mcp/auth/clientassertion.h"
#include "mcp/auth/oauthauthorizer.h"
#include "mcp/auth/tokenendpoint.h"
#include "mcp/mcpcontroller.h"
#include "mcp/streamablehttptransport.h"

#include "base/errors.h"
#include "support/clirun.h"
#include "support/coroutinetest.h"
#include "support/memorystatestore.h"
#include "support/testmain.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

using namespace tessary;
using namespace tessary::mcp;
using namespace std::chrono_literals;

namespace {

template <typename T> QString failureOf(QCoro::Task<T> task)
{
    try {
        test::runTask(std::move(task));
    } catch (const std::exception &) {
        return errorText(std::current_exception());
    }
    return QStringLiteral("(it did not fail)");
}

// A fresh P-256 or RSA key as PEM, and the public half for checking signatures.
std::pair<QByteArray, std::shared_ptr<EVP_PKEY>> generateKey(bool rsa)
{
    EVP_PKEY *key = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return {QByteArray(data, size), std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free)};
}

bool verifyJws(const QByteArray &jwt, EVP_PKEY *key, bool rsa)
{
    const QList<QByteArray> parts = jwt.split('.');
    if (parts.size() != 3)
        return false;
    const QByteArray input = parts[0] + '.' + parts[1];
    QByteArray signature = QByteArray::fromBase64(parts[2], QByteArray::Base64UrlEncoding);
    if (!rsa) {
        if (signature.size() != 64)
            return false;
        ECDSA_SIG *sig = ECDSA_SIG_new();
        ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char *>(signature.constData()), 32, nullptr),
            BN_bin2bn(reinterpret_cast<const unsigned char *>(signature.constData()) + 32, 32, nullptr));
        unsigned char *der = nullptr;
        const int length = i2d_ECDSA_SIG(sig, &der);
        signature = QByteArray(reinterpret_cast<char *>(der), length);
        OPENSSL_free(der);
        ECDSA_SIG_free(sig);
    }
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.constData()),
               size_t(signature.size()), reinterpret_cast<const unsigned char *>(input.constData()),
               size_t(input.size()))
            == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

Json jwtClaims(const QByteArray &jwt)
{
    return Json::parse(QByteArray::fromBase64(jwt.split('.').value(1), QByteArray::Base64UrlEncoding).toStdString());
}

} // namespace

// The pieces of a sign-in that need no network: challenges, where metadata is looked for,
// which resource a server may claim, PKCE, the browser command, client authentication.
class AuthPiecesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsBearerChallenges_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("metadata");
        QTest::newRow("quoted") << QByteArray(
            "Bearer resource_metadata=\"https://a.example/.well-known/x\", scope=\"files:read files:write\"")
                                << true << QString() << "files:read files:write"
                                << "https://a.example/.well-known/x";
        QTest::newRow("tokens and case") << QByteArray("bearer ERROR=insufficient_scope, scope=admin") << true
                                         << "insufficient_scope"
                                         << "admin" << QString();
        QTest::newRow("escapes") << QByteArray("Bearer error_description=\"say \\\"no\\\"\", error=\"invalid_token\"")
                                 << true << "invalid_token" << QString() << QString();
        QTest::newRow("after another scheme")
            << QByteArray("Basic realm=\"x\", Bearer scope=\"a\"") << true << QString() << "a" << QString();
        QTest::newRow("token68 scheme first")
            << QByteArray("Negotiate abc==, Bearer scope=\"b\"") << true << QString() << "b" << QString();
        QTest::newRow("only the first bearer")
            << QByteArray("Bearer scope=\"a\", Bearer scope=\"b\"") << true << QString() << "a" << QString();
        QTest::newRow("other scheme only")
            << QByteArray("Basic realm=\"Bearer scope\"") << false << QString() << QString() << QString();
        QTest::newRow("unclosed quote keeps the rest out")
            << QByteArray("Bearer scope=\"a\", resource_metadata=\"https://x") << true << QString() << "a" << QString();
        QTest::newRow("empty") << QByteArray() << false << QString() << QString() << QString();
    }
    void readsBearerChallenges()
    {
        QFETCH(QByteArray, header);
        const BearerChallenge challenge = parseBearerChallenge(header);
        QFETCH(bool, present);
        QCOMPARE(challenge.present, present);
        QFETCH(QString, error);
        QCOMPARE(challenge.error, error);
        QFETCH(QString, scope);
        QCOMPARE(challenge.scope, scope);
        QFETCH(QString, metadata);
        QCOMPARE(challenge.resourceMetadata, metadata);
    }

    void looksForMetadataInOrder_data()
    {
        QTest::addColumn<bool>("resource");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("resource with a path")
            << true << "https://mcp.example/public/mcp?x=1"
            << QStringList{"https://mcp.example/.well-known/oauth-protected-resource/public/mcp",
                   "https://mcp.example/.well-known/oauth-protected-resource"};
        QTest::newRow("resource at the root")
            << true << "https://MCP.example:8443/"
            << QStringList{"https://mcp.example:8443/.well-known/oauth-protected-resource"};
        QTest::newRow("issuer with a path")
            << false << "https://auth.example/tenant1/"
            << QStringList{"https://auth.example/.well-known/oauth-authorization-server/tenant1",
                   "https://auth.example/.well-known/openid-configuration/tenant1",
                   "https://auth.example/tenant1/.well-known/openid-configuration"};
        QTest::newRow("issuer without a path")
            << false << "https://auth.example"
            << QStringList{"https://auth.example/.well-known/oauth-authorization-server",
                   "https://auth.example/.well-known/openid-configuration"};
    }
    void looksForMetadataInOrder()
    {
        QFETCH(bool, resource);
        QFETCH(QString, url);
        const QList<QUrl> urls
            = resource ? protectedResourceMetadataUrls(QUrl(url)) : authorizationServerMetadataUrls(QUrl(url));
        QStringList shown;
        for (const QUrl &each : urls)
            shown << each.toString();
        QFETCH(QStringList, expected);
        QCOMPARE(shown, expected);
    }

    void judgesClaimedResources_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<bool>("covers");
        QTest::newRow("itself") << "https://mcp.example/v1/mcp" << true;
        QTest::newRow("trailing slash") << "https://mcp.example/v1/mcp/" << true;
        QTest::newRow("its origin") << "https://MCP.example" << true;
        QTest::newRow("a parent path") << "https://mcp.example/v1" << true;
        QTest::newRow("a sibling sharing a prefix") << "https://mcp.example/v1/mc" << false;
        QTest::newRow("a child") << "https://mcp.example/v1/mcp/more" << false;
        QTest::newRow("another host") << "https://evil.example/v1/mcp" << false;
        QTest::newRow("another port") << "https://mcp.example:444/v1/mcp" << false;
        QTest::newRow("plain http") << "http://mcp.example/v1/mcp" << false;
        QTest::newRow("a fragment") << "https://mcp.example/v1/mcp#x" << false;
        QTest::newRow("no URL") << "mcp.example" << false;
    }
    void judgesClaimedResources()
    {
        QFETCH(QString, resource);
        QFETCH(bool, covers);
        QCOMPARE(resourceCovers(resource, QUrl(QStringLiteral("https://mcp.example/v1/mcp"))), covers);
    }

    void makesCanonicalResources()
    {
        QCOMPARE(
            canonicalResource(QUrl(QStringLiteral("HTTPS://Mcp.Example/"))), QStringLiteral("https://mcp.example"));
        QCOMPARE(canonicalResource(QUrl(QStringLiteral("https://mcp.example:8443/a/mcp?key=1#f"))),
            QStringLiteral("https://mcp.example:8443/a/mcp"));
    }

    void requiresHttpsExceptOnLoopback_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://auth.example/token" << true;
        QTest::newRow("http loopback v4") << "http://127.0.0.1:8080/token" << true;
        QTest::newRow("http loopback range") << "http://127.9.9.9/token" << true;
        QTest::newRow("http localhost") << "http://localhost/token" << true;
        QTest::newRow("http loopback v6") << "http://[::1]/token" << true;
        QTest::newRow("http elsewhere") << "http://auth.example/token" << false;
        QTest::newRow("http private address") << "http://192.168.1.2/token" << false;
        QTest::newRow("localhost as a subdomain") << "http://localhost.evil.example/token" << false;
        QTest::newRow("another scheme") << "ftp://auth.example/token" << false;
    }
    void requiresHttpsExceptOnLoopback()
    {
        QFETCH(QString, url);
        bool passed = true;
        try {
            requireSecureUrl(QUrl(url), QStringLiteral("token request"));
        } catch (const SignInError &) {
            passed = false;
        }
        QFETCH(bool, allowed);
        QCOMPARE(passed, allowed);
    }

    void makesPkceChallenges()
    {
        // RFC 7636, appendix B.
        QCOMPARE(Pkce::challengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        const Pkce a = Pkce::generate();
        const Pkce b = Pkce::generate();
        QCOMPARE(a.verifier.size(), 43);
        QVERIFY(a.verifier != b.verifier);
        QCOMPARE(a.challenge, Pkce::challengeOf(a.verifier));
    }

    void runsTheBrowserCommandWithoutAShell_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        const QString url = QStringLiteral("URL"); // the address, as it was written, stands in one argument
        QTest::newRow("appended") << "firefox"
                                  << "firefox" << QStringList{url};
        QTest::newRow("with arguments") << "curl -sL -o /dev/null"
                                        << "curl" << QStringList{"-sL", "-o", "/dev/null", url};
        QTest::newRow("placeholder") << "open-it --url=%s --new"
                                     << "open-it" << QStringList{"--url=" + url, "--new"};
        QTest::newRow("first of a list") << "w3m:lynx"
                                         << "w3m" << QStringList{url};
        QTest::newRow("blank") << "  " << QString() << QStringList();
    }
    void runsTheBrowserCommandWithoutAShell()
    {
        QFETCH(QString, setting);
        QFETCH(QString, program);
        const QUrl url(QStringLiteral("https://auth.example/authorize?a=1&b=$(rm -rf ~);x y"));
        const auto command = browserCommand(setting, url);
        QCOMPARE(command.has_value(), !program.isEmpty());
        if (!command)
            return;
        QCOMPARE(command->program, program);
        QFETCH(QStringList, arguments);
        for (QString &argument : arguments)
            argument.replace(QLatin1String("URL"), url.toString(QUrl::FullyEncoded));
        QCOMPARE(command->arguments, arguments);
        QVERIFY(!url.toString(QUrl::FullyEncoded).contains(QLatin1Char(' ')));
    }

    void choosesTokenEndpointAuthentication_data()
    {
        QTest::addColumn<QStringList>("supported");
        QTest::addColumn<bool>("secret");
        QTest::addColumn<bool>("key");
        QTest::addColumn<QString>("method");
        QTest::newRow("public client") << QStringList{"client_secret_basic"} << false << false << "none";
        QTest::newRow("default is basic") << QStringList{} << true << false << "client_secret_basic";
        QTest::newRow("basic preferred") << QStringList{"client_secret_post", "client_secret_basic"} << true << false
                                         << "client_secret_basic";
        QTest::newRow("post when only post")
            << QStringList{"none", "client_secret_post"} << true << false << "client_secret_post";
        QTest::newRow("a key signs") << QStringList{"private_key_jwt"} << true << true << "private_key_jwt";
        QTest::newRow("a key not taken") << QStringList{"client_secret_basic"} << false << true << QString();
    }
    void choosesTokenEndpointAuthentication()
    {
        QFETCH(QStringList, supported);
        QString chosen;
        try {
            QFETCH(bool, secret);
            QFETCH(bool, key);
            chosen = chooseAuthMethod(supported, secret, key);
        } catch (const SignInError &) {
        }
        QFETCH(QString, method);
        QCOMPARE(chosen, method);
    }

    void signsClientAssertions_data()
    {
        QTest::addColumn<bool>("rsa");
        QTest::newRow("P-256") << false;
        QTest::newRow("RSA") << true;
    }
    void signsClientAssertions()
    {
        QFETCH(bool, rsa);
        const auto [pem, key] = generateKey(rsa);
        const ClientAssertion assertion(pem);
        QCOMPARE(assertion.algorithm(), rsa ? QStringLiteral("RS256") : QStringLiteral("ES256"));
        const QByteArray jwt
            = assertion.sign(QStringLiteral("client-1"), QStringLiteral("https://auth.example"), 1'700'000'000'000);
        QVERIFY(verifyJws(jwt, key.get(), rsa));
        const Json claims = jwtClaims(jwt);
        QVERIFY(claims["iss"] == Json("client-1"));
        QVERIFY(claims["sub"] == Json("client-1"));
        QVERIFY(claims["aud"] == Json("https://auth.example"));
        QCOMPARE(claims["exp"].get<qint64>() - claims["iat"].get<qint64>(), 300);
        QVERIFY(jwtClaims(assertion.sign(QStringLiteral("client-1"), QStringLiteral("a"), 0))["jti"] != claims["jti"]);
    }

    void refusesUnusableKeys()
    {
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, ClientAssertion("not a key"));
        EVP_PKEY *other = EVP_EC_gen("P-384");
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_PrivateKey(bio.get(), other, nullptr, nullptr, 0, nullptr, nullptr);
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        EVP_PKEY_free(other);
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, ClientAssertion(QByteArray(data, size)));
    }
};

// Discovery against loopback servers: which documents are asked for, in which order, and what
// is refused.
class AuthDiscoveryTest : public QObject
{
    Q_OBJECT
    ScaledClock m_clock{100}; // the 15 s limit passes in 150 ms

    AuthHttpSettings settings()
    {
        AuthHttpSettings out;
        out.clock = &m_clock;
        return out;
    }

private Q_SLOTS:
    void findsTheAuthorizationServer_data()
    {
        QTest::addColumn<bool>("inHeader");
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<QString>("metadataPath");
        QTest::addColumn<int>("metadataRequests"); // requests to the authorization server until its metadata
        QTest::newRow("header, RFC 8414") << true << QString() << QString() << 1;
        QTest::newRow("well-known, OpenID") << false << QString() << "/.well-known/openid-configuration" << 2;
        QTest::newRow("tenant, RFC 8414 inserted") << true << "/tenant1" << QString() << 1;
        QTest::newRow("tenant, OpenID inserted") << true << "/tenant1"
                                                 << "/.well-known/openid-configuration/tenant1" << 2;
        QTest::newRow("tenant, OpenID appended") << false << "/tenant1"
                                                 << "/tenant1/.well-known/openid-configuration" << 3;
    }
    void findsTheAuthorizationServer()
    {
        QFETCH(bool, inHeader);
        test::AuthServerPeer auth;
        QFETCH(QString, tenant);
        auth.tenant = tenant;
        QFETCH(QString, metadataPath);
        auth.metadataPath = metadataPath;
        test::ProtectedPeer resource(&auth);
        resource.scopesSupported = {QStringLiteral("mcp:read")};
        BearerChallenge challenge;
        if (inHeader)
            challenge.resourceMetadata = resource.metadataUrl();
        const AuthorizationTarget target
            = test::runTask(discoverAuthorization(QUrl(resource.url()), challenge, settings()));
        QCOMPARE(target.server.issuer, auth.issuer());
        QCOMPARE(target.server.tokenEndpoint.toString(), auth.issuer() + QStringLiteral("/token"));
        QCOMPARE(target.resource, resource.url());
        QCOMPARE(target.resourceScopes, QStringList{QStringLiteral("mcp:read")});
        QFETCH(int, metadataRequests);
        QCOMPARE(auth.requestedPaths.size(), metadataRequests);
        // The resource's path-inserted location is asked first, and is where it is found.
        QCOMPARE(resource.peer.server().requests().size(), 1);
    }

    void fallsBackForServersOfTheOldestKind_data()
    {
        QTest::addColumn<bool>("metadata");
        QTest::newRow("metadata at the origin") << true;
        QTest::newRow("default endpoints") << false;
    }
    void fallsBackForServersOfTheOldestKind()
    {
        QFETCH(bool, metadata);
        test::StreamablePeer server;
        server.before = [&](const test::RecordedRequest &request) -> std::optional<test::ScriptedReply> {
            const QByteArray issuer = server.server().url().toString(QUrl::StripTrailingSlash).toUtf8();
            if (metadata && request.path == "/.well-known/oauth-authorization-server")
                return test::ScriptedReply::json(200,
                    R"({"issuer":")" + issuer + R"(/oauth","authorization_endpoint":")" + issuer
                        + R"(/oauth/authorize","token_endpoint":")" + issuer + R"(/oauth/token"})");
            return test::ScriptedReply::json(404, "{}");
        };
        const AuthorizationTarget target = test::runTask(discoverAuthorization(QUrl(server.url()), {}, settings()));
        const QString origin = server.server().url().toString(QUrl::StripTrailingSlash);
        QCOMPARE(target.server.tokenEndpoint.toString(),
            origin + (metadata ? QStringLiteral("/oauth/token") : QStringLiteral("/token")));
        QCOMPARE(target.server.fromMetadata, metadata);
        QCOMPARE(target.resource, server.url());
        QStringList paths;
        for (const auto &request : server.server().requests())
            paths << QString::fromUtf8(request.path);
        QCOMPARE(paths,
            (QStringList{"/.well-known/oauth-protected-resource/mcp", "/.well-known/oauth-protected-resource",
                "/.well-known/oauth-authorization-server"}));
    }

    void refusesHostileDocuments_data()
    {
        QTest::addColumn<QString>("hostility");
        QTest::addColumn<QString>("failure");
        QTest::newRow("resource for another server")
            << "resource"
            << "protected resource metadata at %RES%: it is for https://evil.example/mcp";
        QTest::newRow("metadata of another issuer") << "issuer"
                                                    << "names the issuer https://evil.example, not";
        QTest::newRow("metadata too large") << "large"
                                            << "the answer is larger than 256 KiB";
        QTest::newRow("metadata never answered") << "slow"
                                                 << "no answer within 15 s";
        QTest::newRow("metadata redirected away") << "redirect"
                                                  << "which is not followed";
    }
    void refusesHostileDocuments()
    {
        QFETCH(QString, hostility);
        test::AuthServerPeer auth;
        test::ProtectedPeer resource(&auth);
        test::TestHttpServer elsewhere;
        elsewhere.listen();
        if (hostility == QLatin1String("resource"))
            resource.resourceOverride = QStringLiteral("https://evil.example/mcp");
        if (hostility == QLatin1String("issuer"))
            auth.issuerOverride = QStringLiteral("https://evil.example");
        if (hostility == QLatin1String("large"))
            auth.metadataPadding = QByteArray(300 * 1024, 'x');
        if (hostility == QLatin1String("slow") || hostility == QLatin1String("redirect")) {
            auth.server().setHandler([&](const test::RecordedRequest &) {
                test::ScriptedReply reply;
                if (hostility == QLatin1String("slow")) {
                    reply = test::ScriptedReply::stream("application/json", "{");
                    reply.keepOpen = true;
                } else {
                    reply.status = 302;
                    reply.headers.append({"Location", elsewhere.url(QStringLiteral("/metadata")).toEncoded()});
                }
                return reply;
            });
        }
        BearerChallenge challenge;
        challenge.resourceMetadata = resource.metadataUrl();
        const QString got = failureOf(discoverAuthorization(QUrl(resource.url()), challenge, settings()));
        QFETCH(QString, failure);
        QString expected = failure;
        expected.replace(QLatin1String("%RES%"), resource.metadataUrl());
        QVERIFY2(got.contains(expected), qPrintable(got));
        QVERIFY(got.startsWith(QLatin1String("Exception: ")));
        QCOMPARE(elsewhere.requests().size(), 0);
    }
};

// Whole sign-ins through the Streamable HTTP transport: who the client is, the authorization
// code's checks, tokens kept and renewed, scopes stepped up, client credentials.
class AuthFlowTest : public QObject
{
    Q_OBJECT
    ManualClock m_clock;
    test::MemoryStateStore m_memory;
    std::shared_ptr<AuthStore> m_store;

    OAuthSettings oauth()
    {
        OAuthSettings out;
        out.http.clock = &m_clock;
        out.http.timeout = 5s;
        out.signInLimit = 5min;
        return out;
    }

    // A client of `peer` whose sign-ins go through `browser` (none: it may not start any).
    McpClientPtr clientFor(test::ProtectedPeer &peer, OAuthSettings settings, test::TestBrowser *browser,
        std::shared_ptr<OAuthAuthorizer> *authorizer = nullptr)
    {
        auto made = std::make_shared<OAuthAuthorizer>(
            peer.url(), settings, m_store, browser ? browser->opener() : BrowserOpener());
        if (authorizer)
            *authorizer = made;
        McpClientSettings clientSettings;
        clientSettings.clock = &m_clock;
        clientSettings.authorizerFor = [made](const McpServerConfig &) { return made; };
        return std::make_shared<StreamableHttpTransport>(
            McpServerConfig::fromJson(Json{{"command", toStd(peer.url())}}), clientSettings);
    }

    static void start(const McpClientPtr &client)
    {
        test::runTask(client->connect());
        test::runTask(client->initialize());
    }

private Q_SLOTS:
    void init()
    {
        m_memory = test::MemoryStateStore();
        m_store = std::make_shared<AuthStore>(&m_memory);
    }

    void choosesWhoTheClientIs_data()
    {
        QTest::addColumn<QString>("configuredId");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("cimd");
        QTest::addColumn<QString>("metadataUrl");
        QTest::addColumn<QStringList>("methods");
        QTest::addColumn<QString>("usedId");
        QTest::addColumn<int>("registrations");
        QTest::addColumn<QByteArray>("basicAuth"); // the token request's Authorization header
        QTest::addColumn<QString>("bodySecret");
        QTest::newRow("configured, basic")
            << "pre"
            << "s3cret" << true << "https://client.example/c.json" << QStringList{"client_secret_basic"} << "pre" << 0
            << QByteArray("Basic cHJlOnMzY3JldA==") << QString();
        QTest::newRow("configured, post") << "pre"
                                          << "s3cret" << false << QString() << QStringList{"client_secret_post"}
                                          << "pre" << 0 << QByteArray() << "s3cret";
        QTest::newRow("configured, public") << "pre" << QString() << false << QString() << QStringList{"none"} << "pre"
                                            << 0 << QByteArray() << QString();
        QTest::newRow("metadata document")
            << QString() << QString() << true << "https://client.example/c.json" << QStringList{"none"}
            << "https://client.example/c.json" << 0 << QByteArray() << QString();
        QTest::newRow("document not taken: registered")
            << QString() << QString() << false << "https://client.example/c.json" << QStringList{"none"} << "dyn-1" << 1
            << QByteArray() << QString();
        QTest::newRow("no document: registered with a secret")
            << QString() << QString() << true << QString() << QStringList{"client_secret_post"} << "dyn-1" << 1
            << QByteArray() << "dyn-secret";
    }
    void choosesWhoTheClientIs()
    {
        test::AuthServerPeer auth;
        QFETCH(bool, cimd);
        auth.cimd = cimd;
        QFETCH(QStringList, methods);
        auth.authMethods = methods;
        test::ProtectedPeer peer(&auth);
        test::TestBrowser browser;
        OAuthSettings settings = oauth();
        QFETCH(QString, configuredId);
        settings.clientId = configuredId;
        QFETCH(QString, secret);
        settings.clientSecret = secret;
        QFETCH(QString, metadataUrl);
        settings.clientMetadataUrl = metadataUrl;
        McpClientPtr client = clientFor(peer, settings, &browser);
        start(client);
        QCOMPARE(browser.opened, 1);
        QCOMPARE(auth.authorizationRequests.size(), 1);
        QFETCH(QString, usedId);
        QCOMPARE(auth.authorizationRequests[0].value("client_id"), usedId);
        QFETCH(int, registrations);
        QCOMPARE(auth.registrations.size(), registrations);
        QFETCH(QByteArray, basicAuth);
        QCOMPARE(auth.tokenAuthorizationHeaders.value(0), basicAuth);
        QFETCH(QString, bodySecret);
        QCOMPARE(auth.tokenRequests[0].value("client_secret"), bodySecret);
        // Every request after the sign-in carried the token; none before the refusal did.
        QVERIFY(peer.authorizations.first().isEmpty());
        QVERIFY(peer.authorizations.last().startsWith("Bearer access-"));
    }

    void asksWithPkceStateAndResource()
    {
        test::AuthServerPeer auth;
        auth.scopesSupported = {QStringLiteral("mcp:read"), QStringLiteral("offline_access")};
        test::ProtectedPeer peer(&auth);
        peer.challengeScope = QStringLiteral("mcp:read");
        test::TestBrowser browser;
        start(clientFor(peer, oauth(), &browser));
        const auto &asked = auth.authorizationRequests.value(0);
        QCOMPARE(asked.value("response_type"), QStringLiteral("code"));
        QCOMPARE(asked.value("code_challenge_method"), QStringLiteral("S256"));
        QCOMPARE(asked.value("resource"), peer.url());
        QCOMPARE(asked.value("scope"), QStringLiteral("mcp:read offline_access"));
        QVERIFY(asked.value("state").size() >= 32);
        QVERIFY(asked.value("redirect_uri").startsWith(QLatin1String("http://127.0.0.1:")));
        const auto &token = auth.tokenRequests.value(0);
        QCOMPARE(token.value("resource"), peer.url());
        QCOMPARE(token.value("redirect_uri"), asked.value("redirect_uri"));
        QCOMPARE(Pkce::challengeOf(token.value("code_verifier").toUtf8()), asked.value("code_challenge").toUtf8());
        // The page the browser opened carries no secret of ours: no verifier, no token.
        QVERIFY(!browser.urls.first().toString().contains(token.value("code_verifier")));
    }

    void checksTheAnswerOfTheAuthorizationServer_data()
    {
        QTest::addColumn<QString>("hostility");
        QTest::addColumn<QString>("failure");
        QTest::newRow("another issuer") << "iss"
                                        << "authorization response: it names the issuer https://evil.example";
        QTest::newRow("issuer promised, not sent") << "no-iss"
                                                   << "promised to name itself (iss) and did not";
        QTest::newRow("user refused") << "refused"
                                      << "the authorization server answered access_denied";
        QTest::newRow("another state")
            << "state"
            << "TimeoutException: The sign-in was not completed in the browser within 5 minutes";
        QTest::newRow("no PKCE") << "pkce"
                                 << "does not support PKCE with S256";
    }
    void checksTheAnswerOfTheAuthorizationServer()
    {
        QFETCH(QString, hostility);
        test::AuthServerPeer auth;
        test::ProtectedPeer peer(&auth);
        if (hostility == QLatin1String("iss"))
            auth.answeredIssuer = QStringLiteral("https://evil.example");
        if (hostility == QLatin1String("no-iss")) {
            auth.sendsIssuer = true;
            auth.omitIssuer = true;
        }
        if (hostility == QLatin1String("refused"))
            auth.refusal = QStringLiteral("access_denied");
        if (hostility == QLatin1String("state"))
            auth.answeredState = "forged";
        if (hostility == QLatin1String("pkce"))
            auth.codeChallengeMethods = {QStringLiteral("plain")};
        test::TestBrowser browser;
        McpClientPtr client = clientFor(peer, oauth(), &browser);
        test::runTask(client->connect());
        auto initialize = client->initialize();
        if (hostility == QLatin1String("state")) {
            // The forged answer is turned away and the wait goes on until its limit.
            QVERIFY(
                test::spinUntil([&] { return auth.authorizationRequests.size() == 1 && m_clock.sleeperCount() > 0; }));
            QTest::qWait(100);
            m_clock.advance(5min);
        }
        const QString got = failureOf(std::move(initialize));
        QFETCH(QString, failure);
        QVERIFY2(got.contains(failure), qPrintable(got));
        QCOMPARE(auth.tokenRequests.size(), 0); // no code was redeemed
    }

    void keepsTokensForTheirServerOnly()
    {
        test::AuthServerPeer auth;
        test::ProtectedPeer peer(&auth);
        test::TestBrowser browser;
        start(clientFor(peer, oauth(), &browser));
        const auto kept = m_store->token(peer.url());
        QVERIFY(kept.has_value());
        QCOMPARE(kept->issuer, auth.issuer());
        // A later start signs in no more: the kept token is sent at once.
        test::TestBrowser second;
        start(clientFor(peer, oauth(), &second));
        QCOMPARE(second.opened, 0);
        QCOMPARE(auth.authorizationRequests.size(), 1);
        // Another server, even behind the same authorization server, gets none of it.
        test::ProtectedPeer other(&auth);
        QVERIFY(!m_store->token(other.url()));
        test::TestBrowser third;
        start(clientFor(other, oauth(), &third));
        QVERIFY(other.authorizations.first().isEmpty());
        // The token never went to the authorization server.
        for (const auto &request : auth.server().requests())
            QVERIFY(!request.header("authorization").startsWith("Bearer"));
        // The registration was made once for the authorization server and reused.
        QCOMPARE(auth.registrations.size(), 1);
    }

    void renewsTokens_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("refreshes");
        QTest::addColumn<int>("signIns");
        QTest::newRow("before expiry") << "expiry" << 1 << 1;
        QTest::newRow("refused as invalid") << "invalid" << 1 << 1;
        QTest::newRow("refresh refused: sign in again") << "refused" << 1 << 2;
    }
    void renewsTokens()
    {
        QFETCH(QString, how);
        test::AuthServerPeer auth;
        test::ProtectedPeer peer(&auth);
        test::TestBrowser browser;
        McpClientPtr client = clientFor(peer, oauth(), &browser);
        start(client);
        if (how == QLatin1String("expiry"))
            m_clock.advance(3590s); // within the margin before the hour is over
        if (how == QLatin1String("invalid") || how == QLatin1String("refused"))
            auth.issued.clear(); // the server forgets every token it gave
        if (how == QLatin1String("refused"))
            auth.refuseRefresh = true;
        const JsonRpcMessage answer = test::runTask(client->listTools());
        QVERIFY(answer.result.is_object());
        int made = 0;
        for (const auto &request : auth.tokenRequests)
            made += request.value("grant_type") == QLatin1String("refresh_token");
        QFETCH(int, refreshes);
        QCOMPARE(made, refreshes);
        QFETCH(int, signIns);
        QCOMPARE(browser.opened, signIns);
    }

    void stepsUpScopesAFewTimesAtMost_data()
    {
        QTest::addColumn<bool>("grantable");
        QTest::addColumn<int>("signIns");
        QTest::newRow("granted on the step-up") << true << 2;
        // The sign-in for initialize, then three step-ups for the call, and no more.
        QTest::newRow("never enough") << false << 4;
    }
    void stepsUpScopesAFewTimesAtMost()
    {
        QFETCH(bool, grantable);
        test::AuthServerPeer auth;
        test::ProtectedPeer peer(&auth);
        peer.challengeScope = QStringLiteral("mcp:basic");
        peer.methodScopes["tools/call"] = {QStringLiteral("mcp:basic"), QStringLiteral("mcp:write")};
        if (!grantable) {
            peer.methodScopes["tools/call"].append(QStringLiteral("mcp:admin"));
            auth.withheld = {QStringLiteral("mcp:admin")};
        }
        test::TestBrowser browser;
        McpClientPtr client = clientFor(peer, oauth(), &browser);
        start(client);
        std::optional<JsonRpcMessage> answer;
        QString failure;
        try {
            answer = test::runTask(client->callTool(Json{{"message", "hi"}}, QStringLiteral("echo")));
        } catch (const std::exception &) {
            failure = errorText(std::current_exception());
        }
        QFETCH(int, signIns);
        QCOMPARE(browser.opened, signIns);
        QCOMPARE(auth.authorizationRequests.value(1).value("scope"),
            QStringLiteral("mcp:basic mcp:write") + (grantable ? QString() : QStringLiteral(" mcp:admin")));
        if (grantable) {
            QVERIFY(answer && answer->result.is_object());
        } else {
            QVERIFY2(failure.contains(QLatin1String("HTTP 403")), qPrintable(failure));
        }
    }

    void needsTheUserWithoutABrowser()
    {
        test::AuthServerPeer auth;
        test::ProtectedPeer peer(&auth);
        McpClientPtr client = clientFor(peer, oauth(), nullptr);
        test::runTask(client->connect());
        const QString failure = failureOf(client->initialize());
        QCOMPARE(failure, QStringLiteral("Exception: Sign-in required: the MCP server at %1 needs you to sign in").arg(peer.url()));
        QCOMPARE(auth.authorizationRequests.size(), 0);
    }

    void getsTokensByClientCredentials_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::newRow("secret") << false;
        QTest::newRow("private key") << true;
    }
    void getsTokensByClientCredentials()
    {
        QFETCH(bool, withKey);
        test::AuthServerPeer auth;
        auth.authMethods = {withKey ? QStringLiteral("private_key_jwt") : QStringLiteral("client_secret_basic")};
        test::ProtectedPeer peer(&auth);
        OAuthSettings settings = oauth();
        settings.clientCredentials = true;
        settings.clientId = QStringLiteral("machine");
        std::shared_ptr<EVP_PKEY> key;
        if (withKey) {
            auto [pem, generated] = generateKey(false);
            settings.privateKeyPem = pem;
            key = generated;
        } else {
            settings.clientSecret = QStringLiteral("machine-secret");
        }
        start(clientFor(peer, settings, nullptr));
        QCOMPARE(auth.authorizationRequests.size(), 0);
        QCOMPARE(auth.tokenRequests.size(), 1);
        const auto &request = auth.tokenRequests[0];
        QCOMPARE(request.value("grant_type"), QStringLiteral("client_credentials"));
        QCOMPARE(request.value("resource"), peer.url());
        if (withKey) {
            const QByteArray jwt = request.value("client_assertion").toUtf8();
            QVERIFY(verifyJws(jwt, key.get(), false));
            QVERIFY(jwtClaims(jwt)["aud"] == Json(toStd(auth.issuer())));
            QVERIFY(jwtClaims(jwt)["sub"] == Json("machine"));
        } else {
            QCOMPARE(auth.tokenAuthorizationHeaders[0],
                QByteArray("Basic ") + QByteArray("machine:machine-secret").toBase64());
        }
    }

    void signsOut_data()
    {
        QTest::addColumn<bool>("revocation");
        QTest::newRow("forgotten") << false;
        QTest::newRow("revoked, then forgotten") << true;
    }
    void signsOut()
    {
        QFETCH(bool, revocation);
        test::AuthServerPeer auth;
        auth.revocation = revocation;
        test::ProtectedPeer peer(&auth);
        test::TestBrowser browser;
        std::shared_ptr<OAuthAuthorizer> authorizer;
        start(clientFor(peer, oauth(), &browser, &authorizer));
        QVERIFY(authorizer->isSignedIn());
        test::runTask(authorizer->signOut());
        QVERIFY(!authorizer->isSignedIn());
        QVERIFY(!m_store->token(peer.url()));
        QVERIFY(authorizer->authorization().isEmpty());
        // Both tokens, the refresh token first (revoking it ends the grant).
        QCOMPARE(auth.revocations.size(), revocation ? 2 : 0);
        if (revocation) {
            QCOMPARE(auth.revocations[0].value("token_type_hint"), QStringLiteral("refresh_token"));
            QCOMPARE(auth.revocations[1].value("token_type_hint"), QStringLiteral("access_token"));
            QVERIFY(auth.issued.empty());
        }
    }
};

// The server registry with sign-in: a server that wants one waits for the user instead of
// opening a browser by itself, signs in when asked, falls back to waiting when its refresh is
// refused in the middle of a conversation (the call fails at once), and signs out.
class AuthControllerTest : public QObject
{
    Q_OBJECT
    ManualClock m_clock;

    struct Rig
    {
        test::AuthServerPeer auth;
        test::ProtectedPeer peer{&auth};
        test::MemoryStateStore memory;
        std::unique_ptr<McpController> controller;
        QStringList errors; // every error message published
        QList<ServerStatus::Phase> phases; // the server's phases as they changed

        ServerStatus status() const
        {
            const ServerStatus *found = controller->state().statuses.find(QStringLiteral("remote"));
            return found ? *found : ServerStatus{};
        }
    };

    std::unique_ptr<Rig> rig(BrowserOpener opener)
    {
        auto out = std::make_unique<Rig>();
        out->auth.revocation = true;
        McpClientSettings settings;
        settings.clock = &m_clock;
        out->controller = std::make_unique<McpController>(&out->memory, settings);
        OAuthSettings oauth;
        oauth.http.clock = &m_clock;
        oauth.http.timeout = 5s;
        out->controller->enableSignIn(std::move(opener), oauth);
        Rig *r = out.get();
        QObject::connect(r->controller.get(), &StateControllerBase::stateChanged, r->controller.get(), [r] {
            const McpState &state = r->controller->state();
            if (!state.errorMessage.isEmpty() && (r->errors.isEmpty() || r->errors.last() != state.errorMessage))
                r->errors.append(state.errorMessage);
            if (const ServerStatus *status = state.statuses.find(QStringLiteral("remote"));
                status && (r->phases.isEmpty() || r->phases.last() != status->phase))
                r->phases.append(status->phase);
        });
        out->controller->send(
            StartMcpServers{Json{{"remote", Json{{"command", toStd(out->peer.url())}, {"args", Json::array()}}}}});
        return out;
    }

private Q_SLOTS:
    void signsInWhenAskedLosesItAndSignsOut()
    {
        test::TestBrowser browser;
        auto r = rig(browser.opener());
        // At start nothing opens: the server waits for the user, and the summary says why.
        QTRY_COMPARE(r->status().phase, ServerStatus::Phase::SignInRequired);
        QCOMPARE(browser.opened, 0);
        QVERIFY(r->errors.contains(QStringLiteral("remote: Sign-in required")));
        QVERIFY(!r->status().signedIn);

        r->controller->send(SignInMcpServer{QStringLiteral("remote")});
        QTRY_COMPARE(r->status().phase, ServerStatus::Phase::Running);
        QVERIFY(r->phases.contains(ServerStatus::Phase::WaitingForBrowser));
        QCOMPARE(browser.opened, 1);
        QVERIFY(r->status().signedIn);
        QCOMPARE(r->controller->state().allTools().size(), size_t(1));

        // The hour is nearly over: the tool call renews the token on its own.
        const McpClientPtr client = r->controller->state().clientForTool(QStringLiteral("echo"));
        QVERIFY(client);
        m_clock.advance(3590s);
        const JsonRpcMessage echoed = test::runTask(client->callTool(Json{{"message", "hi"}}, QStringLiteral("echo")));
        QVERIFY(echoed.result.is_object() && echoed.result["content"][0]["text"] == Json("Echo: hi"));
        QCOMPARE(r->auth.tokenRequests.last().value("grant_type"), QStringLiteral("refresh_token"));
        QCOMPARE(browser.opened, 1);

        // Another hour, and the refresh is refused: the tool call fails at once with the reason,
        // nothing opens, and the server waits for the user again.
        r->auth.refuseRefresh = true;
        m_clock.advance(3590s);
        const QString failure = failureOf(client->callTool(Json{{"message", "hi"}}, QStringLiteral("echo")));
        QVERIFY2(failure.startsWith(QStringLiteral("Exception: Sign-in required")), qPrintable(failure));
        QTRY_COMPARE(r->status().phase, ServerStatus::Phase::SignInRequired);
        QVERIFY(!r->controller->state().clientForTool(QStringLiteral("echo")));
        QCOMPARE(browser.opened, 1);

        r->auth.refuseRefresh = false;
        r->controller->send(SignInMcpServer{QStringLiteral("remote")});
        QTRY_COMPARE(r->status().phase, ServerStatus::Phase::Running);
        QCOMPARE(browser.opened, 2);

        r->controller->send(SignOutMcpServer{QStringLiteral("remote")});
        QTRY_COMPARE(r->status().phase, ServerStatus::Phase::SignInRequired);
        QVERIFY(!r->status().signedIn);
        QVERIFY(r->controller->state().allTools().empty());
        QCOMPARE(r->auth.revocations.size(), 2);
        QVERIFY(!AuthStore(&r->memory).token(r->peer.url()));
    }

    // Cancelled while the page is open, or as soon as the row offers Cancel (the client is
    // still being registered, and the page has not opened yet).
    void cancelsASignInThatWaitsForTheBrowser_data()
    {
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("page open") << false;
        QTest::newRow("before the page opens") << true;
    }
    void cancelsASignInThatWaitsForTheBrowser()
    {
        QFETCH(bool, atOnce);
        QList<QUrl> opened; // a browser whose user never answers
        auto r = rig([&opened](const QUrl &url) { opened.append(url); });
        QTRY_COMPARE(r->status().phase, ServerStatus::Phase::SignInRequired);
        const qsizetype errorsBefore = r->errors.size();
        McpController *controller = r->controller.get();
        if (atOnce) {
            QObject::connect(controller, &StateControllerBase::stateChanged, controller, [controller] {
                const ServerStatus *status = controller->state().statuses.find(QStringLiteral("remote"));
                if (status && status->phase == ServerStatus::Phase::WaitingForBrowser)
                    controller->send(CancelMcpSignIn{QStringLiteral("remote")});
            });
        }
        controller->send(SignInMcpServer{QStringLiteral("remote")});
        if (!atOnce) {
            QTRY_COMPARE(r->status().phase, ServerStatus::Phase::WaitingForBrowser);
            QTRY_COMPARE(opened.size(), 1);
            controller->send(CancelMcpSignIn{QStringLiteral("remote")});
        }
        QTRY_COMPARE(r->status().phase, ServerStatus::Phase::SignInRequired);
        QCOMPARE(opened.size(), atOnce ? 0 : 1);
        QCOMPARE(r->status().error, QString()); // the user's own choice is no failure
        QCOMPARE(r->errors.size(), errorsBefore);
    }
};

// tessary-cli signing in: through the BROWSER command, tokens kept in the --dir store, logout.
class AuthCliTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void signsInKeepsTokensAndLogsOut()
    {
        test::AuthServerPeer auth;
        test::ProtectedPeer peer(&auth);
        QTemporaryDir directory;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BROWSER"), QStringLiteral("curl -sS -L -o /dev/null --max-time 20"));
        environment.insert(QStringLiteral("TESSARY_STORAGE_PASSPHRASE"), QStringLiteral("cli-test"));
        const QString store = directory.filePath(QStringLiteral("store"));
        const QStringList tools{QStringLiteral("mcp"), QStringLiteral("tools"), QStringLiteral("--url"), peer.url(),
            QStringLiteral("--dir"), store};

        const test::CliRun first = test::runCli(tools, environment);
        QVERIFY2(first.exitCode == 0, first.err.constData());
        QVERIFY(first.out.contains("\"echo\""));
        QCOMPARE(auth.authorizationRequests.size(), 1);
        // Tokens are never shown.
        for (const auto &[token, scopes] : auth.issued)
            QVERIFY(!first.out.contains(token) && !first.err.contains(token));

        const test::CliRun second = test::runCli(tools, environment);
        QVERIFY2(second.exitCode == 0, second.err.constData());
        QCOMPARE(auth.authorizationRequests.size(), 1); // the kept token was enough

        // A dump of the store shows the tokens only when asked to.
        QByteArray token;
        for (const auto &[issued, scopes] : auth.issued)
            token = issued;
        const QStringList dump{QStringLiteral("store"), QStringLiteral("dump"), QStringLiteral("--dir"), store};
        const test::CliRun hidden = test::runCli(dump, environment);
        QCOMPARE(hidden.exitCode, 0);
        QVERIFY(hidden.out.contains("sign-in tokens: shown with --show-secrets") && !hidden.out.contains(token));
        QVERIFY(test::runCli(dump + QStringList{QStringLiteral("--show-secrets")}, environment).out.contains(token));

        const QStringList logout{QStringLiteral("mcp"), QStringLiteral("logout"), QStringLiteral("--url"), peer.url(),
            QStringLiteral("--dir"), store};
        const test::CliRun out = test::runCli(logout, environment);
        QCOMPARE(out.exitCode, 0);
        QVERIFY(out.err.contains("Signed out of"));
        QCOMPARE(test::runCli(logout, environment).exitCode, 1); // nothing left to forget

        // Without --dir nothing is kept: each run signs in.
        const QStringList once{QStringLiteral("mcp"), QStringLiteral("tools"), QStringLiteral("--url"), peer.url()};
        QCOMPARE(test::runCli(once, environment).exitCode, 0);
        QCOMPARE(test::runCli(once, environment).exitCode, 0);
        QCOMPARE(auth.authorizationRequests.size(), 3);
    }

    // The client secret comes from the command line, a file or the environment; the two last
    // keep it out of the process list.
    void takesTheClientSecretFromWhereItIsGiven_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("argument") << "argument" << 0;
        QTest::newRow("file") << "file" << 0;
        QTest::newRow("environment") << "environment" << 0;
        QTest::newRow("file and argument: refused") << "both" << 2;
        QTest::newRow("empty file: refused") << "empty" << 2;
    }
    void takesTheClientSecretFromWhereItIsGiven()
    {
        QFETCH(QString, how);
        test::AuthServerPeer auth;
        auth.authMethods = {QStringLiteral("client_secret_basic")};
        test::ProtectedPeer peer(&auth);
        QTemporaryDir directory;
        const QString secretFile = directory.filePath(QStringLiteral("secret"));
        QFile file(secretFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(how == QLatin1String("empty") ? "\n" : "s3cret\n");
        file.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSARY_STORAGE_PASSPHRASE"), QStringLiteral("cli-test"));
        environment.remove(QStringLiteral("TESSARY_OAUTH_CLIENT_SECRET"));
        QStringList arguments{QStringLiteral("mcp"), QStringLiteral("tools"), QStringLiteral("--url"), peer.url(),
            QStringLiteral("--oauth-client-id"), QStringLiteral("machine"), QStringLiteral("--oauth-client-credentials")};
        if (how == QLatin1String("argument") || how == QLatin1String("both"))
            arguments << QStringLiteral("--oauth-client-secret") << QStringLiteral("s3cret");
        if (how == QLatin1String("file") || how == QLatin1String("both") || how == QLatin1String("empty"))
            arguments << QStringLiteral("--oauth-client-secret-file") << secretFile;
        if (how == QLatin1String("environment"))
            environment.insert(QStringLiteral("TESSARY_OAUTH_CLIENT_SECRET"), QStringLiteral("s3cret"));
        const test::CliRun run = test::runCli(arguments, environment);
        QFETCH(int, exitCode);
        QVERIFY2(run.exitCode == exitCode, run.err.constData());
        if (exitCode != 0) {
            QVERIFY(run.err.contains("process list")); // the usage says why the file is better
            QCOMPARE(auth.tokenRequests.size(), 0);
            return;
        }
        QCOMPARE(auth.tokenAuthorizationHeaders.value(0), QByteArray("Basic ") + QByteArray("machine:s3cret").toBase64());
        QVERIFY(!run.err.contains("s3cret") && !run.out.contains("s3cret"));
    }

    void printsTheAddressWithoutABrowser()
    {
        test::AuthServerPeer auth;
        test::ProtectedPeer peer(&auth);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("BROWSER"));
        QProcess cli;
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral(TESSARY_BINARY_DIR "/src/cli/tessary-cli"),
            {QStringLiteral("mcp"), QStringLiteral("tools"), QStringLiteral("--url"), peer.url()});
        QByteArray err;
        QVERIFY(test::spinUntil([&] {
            err += cli.readAllStandardError();
            return err.contains("/authorize?") && err.indexOf('\n', err.indexOf("/authorize?")) > 0;
        }));
        // The printed address is the authorization page; opening it finishes the run.
        QByteArray address;
        for (const QByteArray &line : err.split('\n')) {
            if (line.startsWith("http://") && line.contains("/authorize?"))
                address = line;
        }
        test::TestBrowser browser;
        browser.opener()(QUrl(QString::fromUtf8(address)));
        QVERIFY(test::spinUntil([&] { return cli.state() == QProcess::NotRunning; }));
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY(cli.readAllStandardOutput().contains("\"echo\""));
    }
};

TESSARY_TEST_CLASS(AuthCliTest)
TESSARY_TEST_CLASS(AuthPiecesTest)
TESSARY_TEST_CLASS(AuthDiscoveryTest)
TESSARY_TEST_CLASS(AuthFlowTest)
TESSARY_TEST_CLASS(AuthControllerTest)

#include "authtest.moc"
