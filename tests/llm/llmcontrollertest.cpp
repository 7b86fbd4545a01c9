// LlmController and the client registry: adding, selecting and clearing configurations, one
// client per distinct configuration, and the persisted state.

#include "llm/llmcontroller.h"
#include "support/memorystatestore.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;
using namespace tessary::test;

// Needed for the LlmConfig columns of distinctConfigurationsGetTheirOwnClients; it has to stand
// outside the namespaces.
Q_DECLARE_METATYPE(tessary::LlmConfig)

namespace {

// The registry as the chat engine embeds it.
class RegistryHost : public LlmClientHost
{
public:
    // The changed registry comes back as the result, so it must be assigned, or the new selection
    // would be lost.
    void registerLlmClient(const LlmConfig &config) override { registry = registry.withSelected(config); }
    void clearLlmClients() override
    {
        // A default-made registry has neither clients nor a selection, so one assignment drops
        // both.
        registry = LlmClientRegistry{};
        ++clears;
    }
    LlmClientRegistry registry;
    // Counts the calls, so a test can tell one clear from none or from a repeated one.
    int clears = 0;
};

// Name, model and provider are present values here, even when they are "". Key and URL stay absent
// unless given. A test that needs an absent name or model resets that field afterwards.
LlmConfig config(const char *name, const char *model, const char *provider, std::optional<QString> key = std::nullopt,
                 std::optional<QString> url = std::nullopt)
{
    return LlmConfig{.name = QString::fromLatin1(name),
                     .model = QString::fromLatin1(model),
                     .provider = QString::fromLatin1(provider),
                     .apiKey = std::move(key),
                     .url = std::move(url)};
}

} // namespace

class LlmControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshStartHasNoClient()
    {
        MemoryStateStore store;
        RegistryHost host;
        LlmController controller(&host, &store);
        QVERIFY(controller.state() == LlmState{});
        QVERIFY(host.registry.clients().empty());
        QVERIFY(!host.registry.selectedClient());
        // No message has been sent yet, so this entry was written while the controller was being
        // built. Absent fields are stored as null instead of being left out, and a fresh state is
        // a guest's.
        QCOMPARE(compactJson(store.entries.value(QStringLiteral("LlmController"))),
                 QStringLiteral(R"({"llms":[],"llm":{"name":null,"model":null,"provider":null,"apiKey":null,"url":null},"guest":true})"));
    }

    void addRejectsAbsentNameOrModel()
    {
        RegistryHost host;
        // The store may be null: the controller then works without keeping its state anywhere.
        LlmController controller(&host, nullptr);
        LlmConfig noModel = config("openai", "gpt-4o", "openai", QStringLiteral("k"));
        noModel.model.reset();
        LlmConfig noName = config("openai", "gpt-4o", "openai", QStringLiteral("k"));
        noName.name.reset();
        controller.send(AddLlm{noModel});
        controller.send(AddLlm{noName});
        // Comparing the whole state shows that neither refused add touched the list, the selection
        // or the guest flag.
        QVERIFY(controller.state() == LlmState{});
        QVERIFY(host.registry.clients().empty());
        // Empty texts are present values: the dialog's empty add is taken, but names no provider.
        controller.send(AddLlm{config("", "", "")});
        QCOMPARE(controller.state().configs.size(), size_t(1));
        // The configuration is listed and selected, but no client can be made for the provider "",
        // so the host has none selected.
        QVERIFY(!host.registry.selectedClient());
    }

    void distinctConfigurationsGetTheirOwnClients_data()
    {
        QTest::addColumn<LlmConfig>("first");
        QTest::addColumn<LlmConfig>("second");
        // These two differ in the model alone and have no key, so a registry that told clients
        // apart by their key would wrongly share one.
        QTest::newRow("two keyless local servers") << config("ollama", "llama3.2", "ollama") << config("ollama", "qwen2.5", "ollama");
        QTest::newRow("two models under one key") << config("openai", "gpt-4o", "openai", QStringLiteral("k"))
                                                  << config("openai", "gpt-4o-mini", "openai", QStringLiteral("k"));
        // An absent URL and a given one count as different, though all else is equal.
        QTest::newRow("same model, other host") << config("ollama", "llama3.2", "ollama", std::nullopt, QStringLiteral("http://10.0.0.2:11434"))
                                                << config("ollama", "llama3.2", "ollama");
    }
    void distinctConfigurationsGetTheirOwnClients()
    {
        QFETCH(LlmConfig, first);
        QFETCH(LlmConfig, second);
        RegistryHost host;
        LlmController controller(&host, nullptr);
        controller.send(AddLlm{first});
        // Kept to show further down that selecting the first configuration again yields this very
        // client and not a new one like it.
        const auto firstClient = host.registry.selectedClient();
        QVERIFY(firstClient && firstClient->config() == first);
        controller.send(AddLlm{second});
        // The inner parentheses are needed: QVERIFY is a macro, and the comma between the braces
        // would otherwise split its argument in two.
        QVERIFY(controller.state().configs == (std::vector<LlmConfig>{first, second}));
        // An add also selects what it adds.
        QVERIFY(controller.state().selected == second);
        QCOMPARE(host.registry.clients().size(), size_t(2));
        QVERIFY(host.registry.selectedClient()->config() == second);
        QVERIFY(host.registry.selectedClient()->model() == second.model);

        // Selecting a listed configuration selects its existing client.
        controller.send(SelectLlm{first});
        QVERIFY(controller.state().selected == first);
        QVERIFY(host.registry.selectedClient() == firstClient);
        QCOMPARE(host.registry.clients().size(), size_t(2));

        // Adding an equal configuration again appends nothing and reuses its client.
        controller.send(AddLlm{second});
        // The list stays at two entries, yet the add still moves the selection, which was on the
        // first configuration, back to the second.
        QCOMPARE(controller.state().configs.size(), size_t(2));
        QCOMPARE(host.registry.clients().size(), size_t(2));
        QVERIFY(host.registry.selectedClient()->config() == second);
    }

    void selectIgnoresUnlistedConfigurations()
    {
        RegistryHost host;
        LlmController controller(&host, nullptr);
        const LlmConfig listed = config("grok", "grok-3", "grok", QStringLiteral("k"));
        controller.send(AddLlm{listed});
        // This differs from the listed configuration in its model alone. Selecting compares the
        // whole configuration and does not add, so the selection and the number of clients stay as
        // they were.
        controller.send(SelectLlm{config("grok", "grok-4", "grok", QStringLiteral("k"))});
        QVERIFY(controller.state().selected == listed);
        QCOMPARE(host.registry.clients().size(), size_t(1));
    }

    void providerNamesAreCaseSensitive()
    {
        RegistryHost host;
        LlmController controller(&host, nullptr);
        controller.send(AddLlm{config("openai", "gpt-4o", "openai", QStringLiteral("k1"))});
        const LlmConfig capitalised = config("OpenAI", "gpt-4o", "OpenAI", QStringLiteral("k2"));
        controller.send(AddLlm{capitalised});
        QVERIFY(controller.state().selected == capitalised);
        // The one client is the first configuration's. The second is listed and selected but adds
        // none.
        QCOMPARE(host.registry.clients().size(), size_t(1));
        // The selected client matches the selected configuration: none can be made for it.
        QVERIFY(!host.registry.selectedClient());
        // The refusal comes from the factory itself, so it does not depend on the registry.
        QVERIFY(!createLlmClient(capitalised));
    }

    void clearDropsEverything()
    {
        MemoryStateStore store;
        RegistryHost host;
        LlmController controller(&host, &store);
        controller.send(AddLlm{config("claude", "claude-sonnet-4", "claude", QStringLiteral("k"))});
        controller.send(ClearLlms{});
        QVERIFY(controller.state() == LlmState{});
        QCOMPARE(host.clears, 1);
        QVERIFY(host.registry.clients().empty() && !host.registry.selectedClient());
        // The cleared state must also reach the store, or the next start would bring the
        // configurations back. It is compared after parsing, so the test does not depend on the
        // text's layout.
        QVERIFY(LlmState::fromJson(store.entries.value(QStringLiteral("LlmController"))) == LlmState{});
    }

    // One configuration removed or edited in its place; the selection follows it, and the
    // client selected always matches the selected configuration.
    void removeAndReplaceOne()
    {
        MemoryStateStore store;
        RegistryHost host;
        LlmController controller(&host, &store);
        const LlmConfig a = config("openai", "gpt-4o", "openai", QStringLiteral("k1"));
        const LlmConfig b = config("claude", "claude-sonnet-4", "claude", QStringLiteral("k2"));
        const LlmConfig c = config("ollama", "llama3", "ollama");
        // Each add selects its configuration, so c is the selected one when this loop ends.
        for (const LlmConfig &each : {a, b, c})
            controller.send(AddLlm{each});
        // The middle entry is selected, so the replacement below has to keep both its place in the
        // list and its selection.
        controller.send(SelectLlm{b});

        // Model and key both change, so the old entry can be found only by the old value that
        // ReplaceLlm carries along.
        const LlmConfig edited = config("claude", "claude-opus-4", "claude", QStringLiteral("k3"));
        controller.send(ReplaceLlm{b, edited});
        QVERIFY((controller.state().configs == std::vector<LlmConfig>{a, edited, c}));
        QVERIFY(controller.state().selected == edited);
        QVERIFY(host.registry.selectedClient()->config() == edited);
        // An edit into a copy of another listed configuration leaves one of them.
        controller.send(ReplaceLlm{edited, a});
        QVERIFY((controller.state().configs == std::vector<LlmConfig>{a, c}));
        QVERIFY(controller.state().selected == a);
        // A replacement without a model is refused, like an add.
        LlmConfig noModel = c;
        noModel.model.reset();
        controller.send(ReplaceLlm{c, noModel});
        // The refused edit leaves the old entry in place instead of removing it.
        QVERIFY((controller.state().configs == std::vector<LlmConfig>{a, c}));

        controller.send(RemoveLlm{c}); // not the selected one: the selection stays
        QVERIFY(controller.state().configs == std::vector<LlmConfig>{a});
        QVERIFY(controller.state().selected == a);
        controller.send(RemoveLlm{a}); // the last one: nothing is selected, and no client
        QVERIFY(controller.state().configs.empty());
        // With nothing left, the selection is the empty configuration, just as after a fresh
        // start.
        QVERIFY(controller.state().selected == LlmConfig{});
        QVERIFY(!host.registry.selectedClient());
        // After the whole run of edits the stored entry still reads back as the current state.
        QVERIFY(LlmState::fromJson(store.entries.value(QStringLiteral("LlmController"))) == controller.state());
    }

    void removingTheSelectedSelectsTheFirstLeft()
    {
        RegistryHost host;
        LlmController controller(&host, nullptr);
        const LlmConfig a = config("openai", "gpt-4o", "openai", QStringLiteral("k1"));
        const LlmConfig b = config("grok", "grok-3", "grok", QStringLiteral("k2"));
        controller.send(AddLlm{a});
        controller.send(AddLlm{b});
        // b was added last and so is selected. Removing it passes the selection to the front of
        // the remaining list, and the host's client follows.
        controller.send(RemoveLlm{b});
        QVERIFY(controller.state().selected == a);
        QVERIFY(host.registry.selectedClient()->config() == a);
        // Only the key differs from the listed entry, which is enough to match nothing: a removal
        // compares all fields.
        controller.send(RemoveLlm{config("openai", "gpt-4o", "openai", QStringLiteral("other"))}); // unlisted
        QCOMPARE(controller.state().configs.size(), size_t(1));
    }

    void restartRestoresAndRegistersTheSelection()
    {
        MemoryStateStore store;
        const LlmConfig a = config("deepseek", "deepseek-chat", "deepseek", QStringLiteral("k"));
        const LlmConfig b = config("ollama", "llama3.2", "ollama");
        {
            // The inner block destroys the first controller and host, so the store is all that
            // carries over to the second pair.
            RegistryHost host;
            LlmController controller(&host, &store);
            controller.send(AddLlm{a});
            controller.send(AddLlm{b});
            // Selects the entry that was not added last, so a restore that simply took the newest
            // one would fail.
            controller.send(SelectLlm{a});
        }
        RegistryHost host;
        LlmController controller(&host, &store);
        QVERIFY(controller.state().configs == (std::vector<LlmConfig>{a, b}));
        QVERIFY(controller.state().selected == a);
        // Only the selected configuration has a client after the restart.
        QCOMPARE(host.registry.clients().size(), size_t(1));
        QVERIFY(host.registry.selectedClient()->config() == a);
    }

    // The guest column also shows which way the entry was read: an unreadable one falls back to
    // the fresh state, whose guest flag is true.
    void restoreReadsStoredShapes_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("guest");
        QTest::addColumn<int>("configs");
        QTest::newRow("guest as text true") << R"({"llms":[],"guest":"true"})" << true << true << 0;
        // A null list reads as an empty one. The number 1 is not taken for true, unlike the text
        // "true" in the row above.
        QTest::newRow("guest as number 1") << R"({"llms":null,"guest":1})" << true << false << 0;
        // A readable entry without the flag means no guest, which is the opposite of a fresh
        // start. The number 5 as the model is kept as the text "5".
        QTest::newRow("no guest key") << R"({"llms":[{"name":"x","model":5}]})" << true << false << 1;
        // This row and the two below have the wrong kind of value where a list or an object
        // belongs. The whole entry then counts as unreadable, and no part of it is used.
        QTest::newRow("llms not a list") << R"({"llms":{"name":"x"}})" << false << true << 0;
        QTest::newRow("an element not an object") << R"({"llms":["x"]})" << false << true << 0;
        QTest::newRow("llm not an object") << R"({"llm":"x"})" << false << true << 0;
    }
    void restoreReadsStoredShapes()
    {
        QFETCH(QString, stored);
        QFETCH(bool, readable);
        QFETCH(bool, guest);
        QFETCH(int, configs);
        MemoryStateStore store;
        // The entry must be in place before the controller is built, because that is when the
        // state is restored.
        store.entries.insert(QStringLiteral("LlmController"), Json::parse(stored.toStdString()));
        RegistryHost host;
        LlmController controller(&host, &store);
        QCOMPARE(controller.state().guest, guest);
        QCOMPARE(int(controller.state().configs.size()), configs);
        QVERIFY(!controller.state().selected.name); // a missing "llm" is the empty configuration
        if (configs == 1)
            QVERIFY(controller.state().configs.front().model == QStringLiteral("5"));
        // An unreadable entry is kept aside before the first write replaces it.
        if (!readable) {
            // The add changes the state and so causes a write, by which time the unreadable entry
            // must have been saved under another key.
            controller.send(AddLlm{config("ollama", "llama3.2", "ollama")});
            // Only the prefix of that key is compared, as the rest of it is not fixed by this
            // test.
            QVERIFY(std::any_of(store.writtenKeys.begin(), store.writtenKeys.end(),
                                [](const QString &key) { return key.startsWith(QStringLiteral("LlmController.unreadable.")); }));
        }
    }

    void configJson()
    {
        // A number is taken as its text, null and a missing key both mean absent, and an unknown
        // key is ignored.
        const LlmConfig read = LlmConfig::fromJson(Json::parse(R"({"name":"n","model":5,"provider":null,"other":1})"));
        QVERIFY(read == (LlmConfig{.name = QStringLiteral("n"), .model = QStringLiteral("5")}));
        // Writing is stricter than reading: the model comes out as the text "5", all five keys are
        // present, and "other" is gone.
        QCOMPARE(compactJson(read.toJson()), QStringLiteral(R"({"name":"n","model":"5","provider":null,"apiKey":null,"url":null})"));
        // Something that is not an object throws instead of reading as an empty configuration.
        QVERIFY_THROWS_EXCEPTION(std::exception, LlmConfig::fromJson(Json::array()));
    }
};

TESSARY_TEST_CLASS(LlmControllerTest)
#include "llmcontrollertest.moc"
