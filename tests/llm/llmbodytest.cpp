// Request bodies of the five clients for a chat turn and for the short helper calls.

#include "llm/llmclient.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;

namespace {

// Passing std::nullopt as content leaves the text absent, which is not the same as an empty
// string: the clients write it as null or leave the member out. Members not set here keep their
// defaults.
ChatMessage message(MessageRole role, std::optional<QString> content)
{
    ChatMessage m;
    m.role = role;
    m.content = std::move(content);
    return m;
}

// The message lists the rows refer to by name.
std::vector<ChatMessage> messages(const QString &name)
{
    if (name == QLatin1String("system+user"))
        return {message(MessageRole::system, QStringLiteral("S")), message(MessageRole::user, QStringLiteral("U"))};
    // Holds non-ASCII letters and quotes, so the row using it shows that ü and ß go out as they
    // are while each quote is escaped.
    if (name == QLatin1String("user"))
        return {message(MessageRole::user, QStringLiteral("Grüße \"x\""))};
    // System messages stand on both sides of the user's one, and the middle one has no content, so
    // a client that gathers them must keep their order and deal with the absent text.
    if (name == QLatin1String("two systems"))
        return {message(MessageRole::system, QStringLiteral("A")), message(MessageRole::user, QStringLiteral("U")),
                message(MessageRole::system, std::nullopt), message(MessageRole::system, QStringLiteral("B"))};
    // Four messages in a row: a call without text, its answer, an error, and one without a role.
    if (name == QLatin1String("tool call")) {
        ChatMessage m = message(MessageRole::assistant, std::nullopt);
        FunctionCall function;
        function.name = QStringLiteral("f");
        function.arguments = QStringLiteral("{}");
        m.toolCalls = std::vector<ToolCall>{ToolCall{QStringLiteral("c1"), QStringLiteral("function"), function}};
        // Set but empty on purpose: the expected bodies have no tool_call_id for this message, so
        // an empty id counts as none.
        m.toolCallId = QString();
        ChatMessage answer = message(MessageRole::tool, QStringLiteral("R"));
        answer.toolCallId = QStringLiteral("c1");
        // The same for an empty list of calls: no "tool_calls":[] may appear in the answer's JSON.
        answer.toolCalls = std::vector<ToolCall>{};
        ChatMessage roleless;
        roleless.content = QStringLiteral("E");
        return {m, answer, message(MessageRole::error, QStringLiteral("x")), roleless};
    }
    // A mistyped list name in a row aborts the run here instead of quietly testing some other
    // list. Control doesn't come back from qFatal, so no return follows.
    qFatal("unknown message list");
}

} // namespace

// Each row of body_data() names a message list and options; body() builds the request from them
// and compares the JSON text without sending anything. As text is compared, the order of the
// members counts too, and a change of order in a client fails its rows.
class LlmBodyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void body_data()
    {
        // Column names and types must match the QFETCH calls in body(). The provider travels as an
        // int and is cast back there.
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("messages");
        QTest::addColumn<QString>("options"); // "", "title", "suggestions"
        QTest::addColumn<QString>("toolChoice");
        QTest::addColumn<QString>("expected");
        const int openai = int(LLMProvider::openai), deepseek = int(LLMProvider::deepseek), grok = int(LLMProvider::grok),
                  ollama = int(LLMProvider::ollama), claude = int(LLMProvider::claude);
        // For the clients that write "name":null with every message. It replaces %1 in the
        // expected bodies below.
        const QString su = QStringLiteral(R"([{"role":"system","content":"S","name":null},{"role":"user","content":"U","name":null}])");
        // Ollama's form of the same two messages, where null members are left out.
        const QString suOllama = QStringLiteral(R"([{"role":"system","content":"S"},{"role":"user","content":"U"}])");

        // Without options the body holds just the model, the messages and "stream":true.
        QTest::newRow("openai chat turn") << openai << "system+user" << "" << "" << QStringLiteral(R"({"model":"m","messages":%1,"stream":true})").arg(su);
        // Title options add the limit of 100 and the sampling values, and turn streaming off. The
        // empty stop list is still written.
        QTest::newRow("openai title") << openai << "system+user" << "title" << ""
                                      << QStringLiteral(R"({"model":"m","messages":%1,"max_tokens":100,"temperature":0.5,"top_p":0.9,"stop":[],"stream":false})").arg(su);
        QTest::newRow("deepseek suggestions") << deepseek << "system+user" << "suggestions" << ""
                                              << QStringLiteral(R"({"model":"m","messages":%1,"max_tokens":64,"temperature":0.5,"top_p":0.9,"stop":[],"stream":false})").arg(su);
        QTest::newRow("deepseek chat turn") << deepseek << "system+user" << "" << "" << QStringLiteral(R"({"model":"m","messages":%1,"stream":true})").arg(su);
        QTest::newRow("grok chat turn") << grok << "system+user" << "" << "" << QStringLiteral(R"({"model":"m","messages":%1,"stream":true})").arg(su);
        // Grok puts stream before the sampling values and max_tokens last, and writes no stop
        // list.
        QTest::newRow("grok title") << grok << "system+user" << "title" << ""
                                    << QStringLiteral(R"({"model":"m","messages":%1,"stream":false,"temperature":0.5,"top_p":0.9,"max_tokens":100})").arg(su);
        // The bare name "lookup" is wrapped into an object of type function. Streaming stays on,
        // as no options are set.
        QTest::newRow("grok named tool choice") << grok << "system+user" << "" << "lookup"
                                                << QStringLiteral(R"({"model":"m","messages":%1,"stream":true,"tool_choice":{"type":"function","function":{"name":"lookup"}}})").arg(su);
        // The options object is written even when there is nothing to put in it.
        QTest::newRow("ollama chat turn") << ollama << "system+user" << "" << "" << QStringLiteral(R"({"model":"m","messages":%1,"stream":true,"options":{}})").arg(suOllama);
        // Ollama nests the sampling values, calls the limit num_predict, and carries stream twice:
        // at the top level and inside options.
        QTest::newRow("ollama title") << ollama << "system+user" << "title" << ""
                                      << QStringLiteral(R"({"model":"m","messages":%1,"stream":false,"options":{"temperature":0.5,"top_p":0.9,"num_predict":100,"stream":false}})").arg(suOllama);
        // Claude's system text moves out of the messages into a member of its own. With no options
        // max_tokens is still sent, as 4096.
        QTest::newRow("claude chat turn") << claude << "system+user" << "" << ""
                                          << QStringLiteral(R"({"model":"m","max_tokens":4096,"messages":[{"role":"user","content":"U"}],"system":"S","top_k":40,"stream":true})");
        // Here the 100 of the title options takes the place of 4096, and the stop list goes by the
        // name stop_sequences. top_p is not sent.
        QTest::newRow("claude title") << claude << "system+user" << "title" << ""
                                      << QStringLiteral(R"({"model":"m","max_tokens":100,"messages":[{"role":"user","content":"U"}],"system":"S","temperature":0.5,"top_k":40,"stop_sequences":[],"stream":false})");
        // With no system message the system member is left out, not sent as null.
        QTest::newRow("claude without system") << claude << "user" << "" << ""
                                               << QStringLiteral("{\"model\":\"m\",\"max_tokens\":4096,\"messages\":[{\"role\":\"user\",\"content\":\"Grüße \\\"x\\\"\"}],\"top_k\":40,\"stream\":true}");
        // In the raw string \n is the JSON escape for a line break, so the three system texts are
        // joined by line breaks, and the absent one becomes the word null.
        QTest::newRow("claude systems joined") << claude << "two systems" << "" << ""
                                               << QStringLiteral(R"({"model":"m","max_tokens":4096,"messages":[{"role":"user","content":"U"}],"system":"A\nnull\nB","top_k":40,"stream":true})");
        // Tool calls and ids disappear, while an absent role or content is written as null.
        QTest::newRow("claude keeps role and content only") << claude << "tool call" << "" << ""
                                                            << QStringLiteral(R"({"model":"m","max_tokens":4096,"messages":[{"role":"assistant","content":null},{"role":"tool","content":"R"},{"role":"error","content":"x"},{"role":null,"content":"E"}],"top_k":40,"stream":true})");
        // Null is treated unevenly: name, role and content are written as null, but absent or
        // empty tool_calls and tool_call_id are left out.
        QTest::newRow("openai tool calls, ids, roles") << openai << "tool call" << "" << ""
                                                       << QStringLiteral(R"({"model":"m","messages":[{"role":"assistant","content":null,"name":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]},{"role":"tool","content":"R","name":null,"tool_call_id":"c1"},{"role":"error","content":"x","name":null},{"role":null,"content":"E","name":null}],"stream":true})");
        // The last message has neither role nor name, so only its content remains.
        QTest::newRow("ollama drops null members") << ollama << "tool call" << "" << ""
                                                   << QStringLiteral(R"({"model":"m","messages":[{"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]},{"role":"tool","content":"R","tool_call_id":"c1"},{"role":"error","content":"x"},{"content":"E"}],"stream":true,"options":{}})");
    }
    void body()
    {
        QFETCH(int, provider);
        QFETCH(QString, messages);
        QFETCH(QString, options);
        QFETCH(QString, toolChoice);
        QFETCH(QString, expected);
        const auto client = createLlmClient(QStringLiteral("k"), QString(), QStringLiteral("m"), LLMProvider(provider));
        // The :: is needed because QFETCH has declared a local QString called messages, which
        // hides the function.
        LlmRequest request{::messages(messages), std::nullopt, std::nullopt};
        // Any other text in the column leaves the options unset, which makes the request a chat
        // turn.
        if (options == QLatin1String("title"))
            request.options = LlmOptions::forTitle();
        else if (options == QLatin1String("suggestions"))
            request.options = LlmOptions::forSuggestions();
        if (!toolChoice.isEmpty())
            request.toolChoiceName = toolChoice;
        QCOMPARE(compactJson(client->buildRequestBody(request)), expected);
    }

    // An absent model is left out instead of written as null, whereas an empty message list still
    // gives "messages":[]. A default request streams.
    void absentModelIsDropped()
    {
        const auto client = createLlmClient(std::nullopt, std::nullopt, std::nullopt, LLMProvider::openai);
        QCOMPARE(compactJson(client->buildRequestBody({})), QStringLiteral(R"({"messages":[],"stream":true})"));
    }
};

// The class with Q_OBJECT lives in a .cpp, so its generated meta-object code has to be included
// after the class definition.
TESSARY_TEST_CLASS(LlmBodyTest)
#include "llmbodytest.moc"
