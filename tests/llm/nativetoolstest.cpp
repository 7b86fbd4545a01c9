// Native tool calling on the wire: the names and schemas the tools are offered under, the
// request bodies that carry definitions, calls, results and reasoning in each provider's form,
// and the recorded tool-call transcripts replayed at random piece sizes and assembled.

#include "llm/llmclient.h"
#include "llm/nativetoolnames.h"
#include "llm/nativewire.h"
#include "llm/replyassembly.h"
#include "support/jsoncompare.h"
#include "support/testmain.h"
#include "transcript.h"

#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

// A conversation, a table of tool names or a recorded stream goes in, and what the native
// tool-calling code makes of it is compared with stored expectations. The name and schema tests
// hand small JSON tables to NativeToolNames, and the body test lets the client of each listed
// provider build a request from one shared conversation. The transcript test runs the other way: a
// local HTTP server plays a recording, the client turns it into records, and ReplyAssembly joins
// them into text, reasoning and calls. The metatype declaration lets Json travel through test
// columns and QFETCH.
Q_DECLARE_METATYPE(tessary::Json)

using namespace tessary;
using namespace tessary::test;

namespace {

// A null schema leaves the inputSchema key out altogether instead of storing null. That is the
// form names() uses, since it needs nothing but the name.
Json tool(const char *name, Json schema = Json())
{
    Json description = {{"name", name}, {"description", std::string("Tool ") + name}};
    if (!schema.is_null())
        description["inputSchema"] = std::move(schema);
    return description;
}

QByteArray readFixture(const QString &relative)
{
    QFile file(fixturePath(relative));
    // qFatal ends the whole test program, so a missing fixture can't pass for an empty one.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(relative));
    return file.readAll();
}

// Every call of the assembly as {"id", "name", "arguments"}.
Json callsOf(const ReplyAssembly &reply)
{
    // Starting from an empty array, not null, makes a reply without calls compare equal to an
    // expected [].
    Json calls = Json::array();
    for (const ToolCall &call : reply.toolCalls())
        calls.push_back({{"id", toStd(*call.id)}, {"name", toStd(*call.function->name)}, {"arguments", toStd(*call.function->arguments)}});
    return calls;
}

// A null content pointer leaves the content as ChatMessage initialises it, whereas "" assigns an
// empty string.
ChatMessage message(MessageRole role, const char *content)
{
    ChatMessage m;
    m.role = role;
    if (content)
        m.content = QString::fromUtf8(content);
    return m;
}

// A conversation with a reply that called two tools, their results, and the tool definitions.
LlmRequest toolRequest()
{
    LlmRequest request;
    request.messages.push_back(message(MessageRole::system, "Be brief."));
    request.messages.push_back(message(MessageRole::user, "echo and add"));
    ChatMessage reply = message(MessageRole::assistant, "On it.");
    // A call fills the first and last places of FunctionCall, its name and its arguments, and
    // leaves the two between them empty. The definition of echo below does the reverse: it gives
    // description and schema and no arguments. The arguments are JSON kept as text, not as a Json
    // value.
    reply.toolCalls = std::vector<ToolCall>{
        ToolCall{QStringLiteral("c1"), QStringLiteral("function"), FunctionCall{QStringLiteral("echo"), {}, {}, QStringLiteral(R"({"message":"hi"})")}},
        ToolCall{QStringLiteral("c2"), QStringLiteral("function"), FunctionCall{QStringLiteral("add"), {}, {}, QStringLiteral(R"({"a":1,"b":2})")}}};
    // The same reasoning is stored in two shapes, as plain text and as a signed thinking block, so
    // one request has material for both.
    reply.metadata = Json{{"reasoning", "Two calls."},
                          {"thinkingBlocks", Json::array({{{"type", "thinking"}, {"thinking", "Two calls."}, {"signature", "sig"}}})}};
    request.messages.push_back(reply);
    ChatMessage first = message(MessageRole::tool, "Echo: hi");
    // The result is tied to its call by this id, so it must equal the id given in toolCalls above;
    // c2 pairs the second result with add.
    first.toolCallId = QStringLiteral("c1");
    ChatMessage second = message(MessageRole::tool, "3");
    second.toolCallId = QStringLiteral("c2");
    request.messages.push_back(first);
    request.messages.push_back(second);
    // Only echo is defined although the history also calls add: definitions and earlier calls are
    // separate parts of the request.
    FunctionCall echo{QStringLiteral("echo"), QStringLiteral("Echoes"), Json{{"type", "object"}, {"properties", {{"message", {{"type", "string"}}}}}}, {}};
    request.tools = {echo};
    request.nativeTools = true;
    return request;
}

} // namespace

// Qt Test finds the tests through the private slots, so a new test has to be declared among them.
// A slot ending in _data runs first and fills the rows for the slot it is named after, which then
// runs once for each row.
class NativeToolsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names_data()
    {
        QTest::addColumn<Json>("servers"); // [[server, [tool names...]], ...]
        QTest::addColumn<QStringList>("expected"); // wire names in order
        const QString long70(70, QLatin1Char('x'));
        QTest::newRow("valid names kept") << Json::parse(R"([["a",["echo","get-time_2"]]])") << QStringList{"echo", "get-time_2"};
        // The first server keeps the plain name. The second finds it taken and puts its own name
        // and an underscore in front.
        QTest::newRow("same tool on two servers") << Json::parse(R"([["files",["read"]],["web",["read"]]])")
                                                  << QStringList{"read", "web_read"};
        // The dot, the space, the slash and the sun sign each become one underscore. The sun sign
        // takes three bytes in UTF-8 but still gives a single underscore.
        QTest::newRow("characters outside the rule") << Json::parse(R"([["s",["files.read","a b/c","wetter☀"]]])")
                                                     << QStringList{"files_read", "a_b_c", "wetter_"};
        // The rewritten name comes first in the list and still has to give way: a.b would become
        // a_b, but a valid name keeps its place wherever it stands, so a.b falls back to s_a_b.
        QTest::newRow("a valid name is never taken by a rewritten one")
            << Json::parse(R"([["s",["a.b","a_b"]]])") << QStringList{"s_a_b", "a_b"};
        // For the first x.y both x_y and s_x_y belong to real tools, so it gets the number 2. The
        // x.y of the second server, also called s, meets the same names plus s_x_y_2 and gets the
        // number 3.
        QTest::newRow("server prefix taken too, then numbered")
            << Json::parse(R"([["s",["x.y","x_y","s_x_y"]],["s",["x.y"]]])") << QStringList{"s_x_y_2", "x_y", "s_x_y", "s_x_y_3"};
        // Both names shrink to the same 64 letters, so the second takes the prefix. The limit
        // covers the prefix too: "s_" leaves room for 62 letters. The explicit Json::array calls
        // matter, because a braced pair that starts with a string could otherwise be read as an
        // object member.
        QTest::newRow("long names cut to 64") << Json::array({Json::array({"s", Json::array({toStd(long70), toStd(long70 + "!")})})})
                                              << QStringList{QString(64, QLatin1Char('x')), QStringLiteral("s_") + QString(62, QLatin1Char('x'))};
        // An empty name can't be valid by itself, so it takes the prefix even without a clash.
        QTest::newRow("empty name") << Json::array({Json::array({"srv", Json::array({""})})}) << QStringList{"srv_"};
    }
    void names()
    {
        QFETCH(Json, servers);
        QFETCH(QStringList, expected);
        std::vector<NativeToolNames::Server> list;
        for (const Json &server : servers) {
            // Each server is a pair: its name at index 0 and the list of its tool names at index
            // 1.
            NativeToolNames::Server entry{toQString(server[0].get<std::string>()), {}};
            for (const Json &name : server[1])
                entry.tools.push_back(tool(name.get<std::string>().c_str()));
            list.push_back(std::move(entry));
        }
        const NativeToolNames names = NativeToolNames::build(list);
        QStringList wire;
        for (const auto &entry : names.entries()) {
            QVERIFY2(NativeToolNames::isValidName(entry.wireName), qPrintable(entry.wireName));
            wire.append(entry.wireName);
            // Each wire name leads back to its own server and tool.
            const auto *found = names.find(entry.wireName);
            // This compares addresses, not contents: find() has to return the very element that
            // entries() holds. It therefore relies on entries() giving access to the stored list
            // and not to a copy.
            QVERIFY(found == &entry);
        }
        QCOMPARE(wire, expected);
        // A set drops duplicates, so equal sizes prove that no wire name occurs twice, which also
        // guards against a mistake in the expected column.
        QCOMPARE(QSet<QString>(wire.begin(), wire.end()).size(), wire.size());
        QVERIFY(!names.find(QStringLiteral("nope")));
    }

    void toolCallingChoice_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("native");
        QTest::addColumn<QString>("written"); // what the configuration writes back
        // The order of these members matters, because the written form is compared as text. The
        // null key and URL must also come back as null and not disappear.
        const QString five = QStringLiteral(R"("name":"n","model":"m","provider":"openai","apiKey":null,"url":null)");
        // Stored before the choice existed: the prompt form, and nothing new written.
        QTest::newRow("absent") << "{" + five + "}" << false << "{" + five + "}";
        QTest::newRow("native") << "{" + five + R"(,"toolCalling":"native"})" << true << "{" + five + R"(,"toolCalling":"native"})";
        QTest::newRow("prompt") << "{" + five + R"(,"toolCalling":"prompt"})" << false << "{" + five + R"(,"toolCalling":"prompt"})";
        // The mode is matched with regard to case: "Native" is not "native", so it counts as the
        // prompt form and is dropped when written.
        QTest::newRow("unknown mode") << "{" + five + R"(,"toolCalling":"Native"})" << false << "{" + five + "}";
        QTest::newRow("thinking budget") << "{" + five + R"(,"toolCalling":"native","thinkingBudget":2048})" << true
                                         << "{" + five + R"(,"toolCalling":"native","thinkingBudget":2048})";
        // A budget of the wrong type is dropped without making the rest of the configuration fail.
        QTest::newRow("budget not a number") << "{" + five + R"(,"thinkingBudget":"lots"})" << false << "{" + five + "}";
    }
    void toolCallingChoice()
    {
        QFETCH(QString, stored);
        QFETCH(bool, native);
        QFETCH(QString, written);
        const LlmConfig config = LlmConfig::fromJson(Json::parse(stored.toStdString()));
        QCOMPARE(config.usesNativeTools(), native);
        QCOMPARE(compactJson(config.toJson()), written);
    }

    void schemas_data()
    {
        // The provider travels as an int and is cast back to LLMProvider in the test.
        QTest::addColumn<int>("provider");
        QTest::addColumn<Json>("schema");
        QTest::addColumn<Json>("expected");
        const Json full = Json::parse(R"({"type":"object","properties":{"a":{"type":"number"}},"required":["a"],"additionalProperties":false})");
        QTest::newRow("openai keeps a full schema") << int(LLMProvider::openai) << full << full;
        QTest::newRow("claude keeps a full schema") << int(LLMProvider::claude) << full << full;
        // A schema without properties gains an empty properties object for openai, while claude in
        // the next row keeps the bare type.
        QTest::newRow("openai: no properties") << int(LLMProvider::openai) << Json::parse(R"({"type":"object"})")
                                               << Json::parse(R"({"type":"object","properties":{}})");
        QTest::newRow("claude: no properties needed") << int(LLMProvider::claude) << Json::parse(R"({"type":"object"})")
                                                      << Json::parse(R"({"type":"object"})");
        // A default Json is null and stands for a tool that came without a schema. It is replaced
        // by the smallest object schema the provider takes, here with empty properties and for
        // claude in the next row without them.
        QTest::newRow("missing schema") << int(LLMProvider::ollama) << Json() << Json::parse(R"({"type":"object","properties":{}})");
        QTest::newRow("schema not an object") << int(LLMProvider::claude) << Json("x") << Json::parse(R"({"type":"object"})");
        // Only the missing type is added; the properties that are there stay untouched.
        QTest::newRow("no type") << int(LLMProvider::grok) << Json::parse(R"({"properties":{"q":{}}})")
                                 << Json::parse(R"({"properties":{"q":{}},"type":"object"})");
    }
    void schemas()
    {
        QFETCH(int, provider);
        QFETCH(Json, schema);
        QFETCH(Json, expected);
        TESSARY_COMPARE_JSON(NativeToolNames::inputSchemaFor(LLMProvider(provider), schema), expected);
    }

    void bodies_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("expected"); // the body's compact JSON
        // The comparison is on exact text, so trimming removes the line end that a fixture file
        // may carry.
        QTest::newRow("openai") << int(LLMProvider::openai) << QString::fromUtf8(readFixture("requests/openai-tools.json")).trimmed();
        QTest::newRow("deepseek") << int(LLMProvider::deepseek) << QString::fromUtf8(readFixture("requests/deepseek-tools.json")).trimmed();
        QTest::newRow("grok") << int(LLMProvider::grok) << QString::fromUtf8(readFixture("requests/grok-tools.json")).trimmed();
        QTest::newRow("ollama") << int(LLMProvider::ollama) << QString::fromUtf8(readFixture("requests/ollama-tools.json")).trimmed();
        QTest::newRow("claude") << int(LLMProvider::claude) << QString::fromUtf8(readFixture("requests/claude-tools.json")).trimmed();
    }
    void bodies()
    {
        QFETCH(int, provider);
        QFETCH(QString, expected);
        const auto client = createLlmClient(QStringLiteral("k"), QString(), QStringLiteral("m"), LLMProvider(provider));
        // Nothing is sent here: the body is built and compared as compact text, so the order of
        // members counts as well as their values. The model "m" given above shows up in it.
        QCOMPARE(compactJson(client->buildRequestBody(toolRequest())), expected);
    }

    void claudeThinkingBudget()
    {
        // Thinking asks for its budget, leaves room for the answer and drops top_k, which it
        // refuses; without tools and calls the messages keep their plain form.
        LlmRequest request = userRequest(QStringLiteral("Hi"));
        request.thinkingBudget = 2048;
        const auto client = createLlmClient(QStringLiteral("k"), QString(), QStringLiteral("m"), LLMProvider::claude);
        // The limit of 6144 is the budget of 2048 plus 4096 for the answer.
        QCOMPARE(compactJson(client->buildRequestBody(request)),
                 QStringLiteral(R"({"model":"m","max_tokens":6144,"messages":[{"role":"user","content":"Hi"}],"thinking":{"type":"enabled","budget_tokens":2048},"stream":true})"));
    }

    void transcripts_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("stem");
        for (const LLMProvider provider : allProviders()) {
            // Rows come from the files found on disk, so a new recording with its expectation file
            // becomes a test without a change here. A provider without matching files adds no
            // rows.
            QDirIterator files(fixturePath(providerName(provider)), {QStringLiteral("tools-*.expect.json")});
            QStringList stems;
            // The last part of the path is cut at its first dot, so "tools-x.expect.json" gives
            // the stem "tools-x".
            while (files.hasNext())
                stems.append(files.next().section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0));
            // The directory iterator promises no order; sorting keeps the rows in the same order
            // on each machine.
            stems.sort();
            for (const QString &stem : stems)
                QTest::newRow(qPrintable(providerName(provider) + QLatin1Char('/') + stem)) << int(provider) << stem;
        }
    }
    void transcripts()
    {
        QFETCH(int, provider);
        QFETCH(QString, stem);
        const QString name = providerName(LLMProvider(provider));
        const Transcript transcript = loadTranscript(name, stem);
        const Json expected = Json::parse(readFixture(name + QLatin1Char('/') + stem + QStringLiteral(".expect.json")).toStdString());
        TestHttpServer server;
        QVERIFY(server.listen());
        const auto client = clientFor(LLMProvider(provider), server);
        // One piece first, then random piece sizes: the records never depend on the split.
        QRandomGenerator random(0x5eed + provider);
        std::optional<std::vector<LlmResponse>> reference;
        for (int round = 0; round < 6; ++round) {
            // Size 0 asks for the reply in one piece. The upper bound is exclusive, so later
            // rounds use 1 to 47 bytes, small enough to cut through names, numbers and escapes.
            const int pieceSize = round == 0 ? 0 : int(random.bounded(1, 48));
            // The reply has to be queued before the client asks for it, one for each round.
            server.enqueue(transcript.reply(pieceSize));
            try {
                const auto records = collectStream(client, userRequest(QStringLiteral("Hi")));
                // If an error was expected, reaching this line is the failure. Checking it first
                // also keeps the lookups below away from an expectation that holds only an error.
                QVERIFY2(!expected.contains("error"), "the stream did not fail");
                if (!reference)
                    reference = records;
                // The raw records must match those of the first round, a stricter demand than
                // equal assembled text: a delta split in two would be noticed here.
                QVERIFY2(records == *reference, qPrintable(QStringLiteral("piece size %1").arg(pieceSize)));
                ReplyAssembly reply;
                for (const LlmResponse &record : records)
                    reply.add(record);
                QCOMPARE(reply.content(), toQString(expected["content"].get<std::string>()));
                QCOMPARE(reply.reasoning(), toQString(expected["reasoning"].get<std::string>()));
                QCOMPARE(reply.finishReason().value_or(QString()), toQString(expected["finish"].get<std::string>()));
                TESSARY_COMPARE_JSON(callsOf(reply), expected["calls"]);
                // Thinking blocks are compared only where the expectation lists them.
                if (expected.contains("thinkingBlocks"))
                    TESSARY_COMPARE_JSON(reply.thinkingBlocks(), expected["thinkingBlocks"]);
                QCOMPARE(ReplyAssembly::isLengthLimit(reply.finishReason()), expected["finish"] == "length");
            } catch (const LLMException &error) {
                // An exception that the recording does not call for fails here and shows its own
                // text.
                QVERIFY2(expected.contains("error"), qPrintable(error.text()));
                // The expected error is one string of message, status code and details, joined by
                // spaces.
                QCOMPARE(QStringLiteral("%1 %2 %3").arg(error.message()).arg(error.statusCode()).arg(error.details()),
                         toQString(expected["error"].get<std::string>()));
            }
        }
    }
};

// The .moc file is included after the class because the class with Q_OBJECT is defined in this
// source file and not in a header.
TESSARY_TEST_CLASS(NativeToolsTest)
#include "nativetoolstest.moc"
