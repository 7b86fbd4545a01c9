/*
 * Checks how the models a provider offers are looked up, in three layers: reading a listing's
 * body, building the request for each provider, and the whole exchange over HTTP. A separate first
 * test covers which choices an LLM draft carries through an edit. The exchanges go to a scripted
 * server on this machine or to a network object that turns public hosts away, so neither an
 * account nor an internet connection is needed. Failures arrive as exceptions.
 */
#include "llm/modellisting.h"
#include "base/errors.h"
#include "support/coroutinetest.h"
#include "support/loopbackonlynetwork.h"
#include "support/testhttpserver.h"
#include "support/testmain.h"
#include "ui/settings/llmdraft.h"

#include <QNetworkAccessManager>
#include <QTest>

using namespace tessary;
using namespace tessary::test;

// The data columns travel through QVariant, which has to know the type. The macro must stand at
// global scope, before the first use.
Q_DECLARE_METATYPE(tessary::LLMProvider)

class ModelListingTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void editedDraftKeepsItsToolCallingAndThinking()
    {
        // Editing other fields keeps the stored choices; a new configuration is native and
        // leaves thinking to the model.
        const LlmConfig original{.name = QStringLiteral("claude"),
            .model = QStringLiteral("m"),
            .provider = QStringLiteral("claude"),
            .apiKey = QStringLiteral("k"),
            .url = QString(),
            .toolCalling = ToolCalling::prompt,
            .thinkingBudget = 2048};
        // Opened on a stored configuration, whose choices the draft has to show and later give
        // back.
        ui::LlmDraft draft(nullptr, original);
        QCOMPARE(draft.nativeTools(), false);
        // Index 1 goes with a budget that is set, here 2048.
        QCOMPARE(draft.thinkingIndex(), 1);
        QCOMPARE(draft.thinkingBudget(), 2048);
        draft.setModel(QStringLiteral("m2"));
        // Only the model was changed, so everything else in the new configuration must come from
        // the original.
        const LlmConfig edited = draft.config();
        QCOMPARE(edited.model, QString("m2"));
        QVERIFY(edited.toolCalling == ToolCalling::prompt);
        QCOMPARE(edited.thinkingBudget, std::optional<int>(2048));
        // A budget outside the bounds is brought inside them.
        draft.setThinkingBudget(10);
        // The bound is asked of the draft class instead of being written here, so the test still
        // holds if the minimum is moved. A budget of 10 ends up exactly on it.
        QCOMPARE(draft.config().thinkingBudget, std::optional<int>(ui::LlmDraft::minThinkingBudget()));
        // A draft opened on nothing leaves the budget unset, which is not the same as a budget of
        // zero.
        const LlmConfig fresh = ui::LlmDraft(nullptr).config();
        QVERIFY(fresh.toolCalling == ToolCalling::native);
        QVERIFY(!fresh.thinkingBudget);
    }

    void readsTheListing_data()
    {
        QTest::addColumn<LLMProvider>("provider");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("models"); // empty with `fails`: the body is refused
        QTest::addColumn<bool>("fails");
        QTest::newRow("openai") << LLMProvider::openai
                                << QByteArray(R"({"object":"list","data":[{"id":"gpt-4o"},{"id":"o3"}]})")
                                << QStringList{"gpt-4o", "o3"} << false;
        // Ollama lists its models under "models" by "name", where the others use "data" and "id".
        QTest::newRow("ollama tags") << LLMProvider::ollama
                                     << QByteArray(R"({"models":[{"name":"llama3:8b","size":1},{"name":"qwen"}]})")
                                     << QStringList{"llama3:8b", "qwen"} << false;
        // Of six entries two remain: the empty id, the number, the bare string and the second "a"
        // are skipped, and " b " is trimmed to "b". An odd entry does not spoil the rest of the
        // listing.
        QTest::newRow("repeats, empties and odd entries dropped")
            << LLMProvider::claude
            << QByteArray(R"({"data":[{"id":"a"},{"id":""},{"id":7},"x",{"id":"a"},{"id":" b "}]})")
            << QStringList{"a", "b"} << false;
        // A list without entries is a valid answer and gives no models; a missing list, as in the
        // next row, is an error.
        QTest::newRow("empty list") << LLMProvider::grok << QByteArray(R"({"data":[]})") << QStringList{} << false;
        QTest::newRow("ollama body for openai")
            << LLMProvider::openai << QByteArray(R"({"models":[{"name":"x"}]})") << QStringList{} << true;
        QTest::newRow("not json") << LLMProvider::deepseek << QByteArray("<html>") << QStringList{} << true;
        // Valid JSON, but the listing has to be an object.
        QTest::newRow("array at top") << LLMProvider::openai << QByteArray("[]") << QStringList{} << true;
    }
    void readsTheListing()
    {
        QFETCH(LLMProvider, provider);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, models);
        QFETCH(bool, fails);
        // A refused body has no models to compare, so the row ends once the exception has been
        // seen.
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(GeneralError, parseModelListing(provider, body));
            return;
        }
        QCOMPARE(parseModelListing(provider, body), models);
    }

    void asksEachProviderItsWay_data()
    {
        QTest::addColumn<LLMProvider>("provider");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expectedUrl");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QByteArray>("apiKeyHeader");
        // An empty address stands for the provider's own public service.
        QTest::newRow("openai default") << LLMProvider::openai << QString() << "https://api.openai.com/v1/models"
                                        << QByteArray("Bearer k") << QByteArray();
        QTest::newRow("deepseek") << LLMProvider::deepseek << QString() << "https://api.deepseek.com/v1/models"
                                  << QByteArray("Bearer k") << QByteArray();
        QTest::newRow("grok") << LLMProvider::grok << QString() << "https://api.x.ai/v1/models"
                              << QByteArray("Bearer k") << QByteArray();
        // Claude takes the key in a header of its own, so "Authorization" must stay empty.
        QTest::newRow("claude") << LLMProvider::claude << QString() << "https://api.anthropic.com/v1/models"
                                << QByteArray() << QByteArray("k");
        // The slash at the end of a typed address is not doubled when the path is added. The key
        // goes along here too.
        QTest::newRow("ollama, own address with a slash")
            << LLMProvider::ollama << "http://box:11434/"
            << "http://box:11434/api/tags" << QByteArray("Bearer k") << QByteArray();
    }
    void asksEachProviderItsWay()
    {
        QFETCH(LLMProvider, provider);
        QFETCH(QString, url);
        QFETCH(QString, expectedUrl);
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, apiKeyHeader);
        const QNetworkRequest request = modelListingRequest(provider, url, QStringLiteral("k"));
        QCOMPARE(request.url().toString(), expectedUrl);
        // rawHeader gives an empty array for a header that is not set, so an empty column checks
        // that the header is absent.
        QCOMPARE(request.rawHeader("Authorization"), authorization);
        QCOMPARE(request.rawHeader("x-api-key"), apiKeyHeader);
        // Has to be present for Claude and absent for every other provider in the rows.
        QCOMPARE(request.rawHeader("anthropic-version").isEmpty(), provider != LLMProvider::claude);
    }

    void listsOverTheNetwork()
    {
        TestHttpServer server;
        // Exactly one reply is queued, enough for the single request checked below.
        server.enqueue(ScriptedReply::json(200, R"({"data":[{"id":"m1"},{"id":"m2"}]})"));
        QVERIFY(server.listen());
        LoopbackOnlyNetwork network; // the settings rig's network: loopback passes
        const QStringList models = runTask(
            listProviderModels(&network, LLMProvider::openai, server.url().toString(), QStringLiteral("sk-secret")));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(models, (QStringList{"m1", "m2"}));
        QCOMPARE(server.requests().size(), 1);
        // The server's address was given without a path, so "/v1/models" was added by the listing.
        QCOMPARE(server.requests()[0].path, QByteArray("/v1/models"));
        QCOMPARE(server.requests()[0].header("authorization"), QByteArray("Bearer sk-secret"));
    }

    // The settings rig's network refuses a provider's public service before any look-up, so a
    // test that picks a provider never waits on a public host.
    void publicServicesAreRefusedInTests()
    {
        LoopbackOnlyNetwork network;
        // The empty address leads to the public service, and the network object refuses it.
        QVERIFY_THROWS_EXCEPTION(
            Error, runTask(listProviderModels(&network, LLMProvider::openai, QString(), QStringLiteral("sk-secret"))));
        // One refusal: the request did reach the network object, and it was not tried again.
        QCOMPARE(network.refused().size(), 1);
        QVERIFY(!LoopbackOnlyNetwork::isLoopback(network.refused()[0]));
        QVERIFY(LoopbackOnlyNetwork::isLoopback(QUrl(QStringLiteral("http://[::1]:8080/v1"))));
        // A host that merely begins with "localhost" is not loopback; the name has to be judged as
        // a whole.
        QVERIFY(!LoopbackOnlyNetwork::isLoopback(QUrl(QStringLiteral("http://localhost.example.com/"))));
    }

    // A refused key, an oversized body: both fail, and the failure never carries the key.
    void failsWithoutTellingTheKey_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The reply itself repeats the key, so an error text that quoted the body would give it
        // away.
        QTest::newRow("401") << 401 << QByteArray(R"({"error":{"message":"Incorrect API key sk-secret"}})");
        // Well-formed JSON padded with 200000 blanks, twice the limit set below. Without the limit
        // it would be read as an empty list, so its size is the one reason it has to fail.
        QTest::newRow("oversized") << 200 << QByteArray(R"({"data":[)") + QByteArray(200000, ' ') + "]}";
    }
    void failsWithoutTellingTheKey()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        TestHttpServer server;
        server.enqueue(ScriptedReply::json(status, body));
        QVERIFY(server.listen());
        QNetworkAccessManager network;
        ModelListingLimits limits;
        limits.maxBytes = 100000;
        try {
            runTask(listProviderModels(
                &network, LLMProvider::grok, server.url().toString(), QStringLiteral("sk-secret"), limits));
            // Reached only when no exception was thrown, which would mean that the reply had been
            // accepted.
            QFAIL("the listing should fail");
        } catch (const Error &error) {
            QVERIFY2(!error.text().contains(QLatin1String("sk-secret")), qPrintable(error.text()));
        }
    }
};

TESSARY_TEST_CLASS(ModelListingTest)
#include "modellistingtest.moc"
