/*
 * Tests the client's wider protocol features in three groups. The first opens clients to the
 * reference server, over stdio and over one HTTP server shared by its cases, and covers questions,
 * progress, stopping, resources, prompts and rich results. The second feeds ToolResult hand-made
 * content and checks the text meant for the model. The third uses a scripted peer to check logs,
 * tool list changes and the notice of a stopped call. Calls that must stay open run as detached
 * coroutines, and the tests watch their results through spinUntil().
 */
#include "peers.h"
#include "testelicitor.h"

#include "mcp/elicitor.h"
#include "mcp/mcpcontroller.h"
#include "mcp/toolresult.h"

#include "base/errors.h"
#include "support/coroutinetest.h"
#include "support/memorystatestore.h"
#include "support/testmain.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace tessary;
using namespace tessary::mcp;
using namespace std::chrono_literals;

namespace {

// Joins the text of all content items, with a line break after each. An item without text adds an
// empty line, and a response without content gives an empty string, so tests search the result and
// do not compare it whole.
QString allText(const JsonRpcMessage &response)
{
    QString text;
    for (const Json &item : response.result.value("content", Json::array()))
        text += toQString(item.value("text", std::string())) + QLatin1Char('\n');
    return text;
}

// An entry without the key gives an empty string in its place, so the list keeps its length and
// order.
QStringList namesOf(const Json &list, const char *key = "name")
{
    QStringList names;
    for (const Json &item : list)
        names.append(toQString(item.value(key, std::string())));
    return names;
}

// Runs a task that is expected to fail and returns the error's type and message as text; an empty
// string means that it succeeded. Exceptions not derived from Error pass through to the test.
template <typename T> QString failureOf(QCoro::Task<T> task)
{
    try {
        test::runTask(std::move(task));
    } catch (const Error &e) {
        // The name is that of the actual class, but its spelling depends on the compiler, so
        // callers should look for a part of it such as "Cancelled".
        return QString::fromLatin1(typeid(e).name()) + QLatin1Char(' ') + e.message();
    }
    return {};
}

} // namespace

// The rest of the protocol against the real reference server, over stdio and Streamable HTTP:
// its questions (elicitation), progress and cancellation, resources, prompts and completions,
// and tool results that are not text.
class McpFeaturesTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::PeerProcess> m_http;
    // Chosen in initTestCase() before a client is opened; open() puts it into the address for the
    // HTTP transport.
    quint16 m_port = 0;

    // Gives back a connected client for the named transport. The elicitor may be null for cases in
    // which no question is expected.
    McpClientPtr open(const QString &transport, std::shared_ptr<Elicitor> elicitor, McpClientSettings settings = {})
    {
        settings.elicitor = std::move(elicitor);
        // For HTTP the "command" member holds the server's address, with no arguments or
        // environment. A transport name other than "stdio" takes this branch.
        const Json json = transport == QLatin1String("stdio")
            ? test::everythingJson()
            : Json{{"command", toStd(QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_port))}, {"args", Json::array()},
                {"env", Json::object()}};
        return test::runTask(openMcpClient(McpServerConfig::fromJson(json), settings));
    }

    // Shared by the data functions of cases that run once for each transport. The column name has
    // to match the QFETCH in those cases.
    static void transports()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("stdio") << QStringLiteral("stdio");
        QTest::newRow("streamable-http") << QStringLiteral("streamable-http");
    }

private Q_SLOTS:
    void initTestCase()
    {
        TESSARY_REQUIRE_PEERS();
        m_port = test::freePort();
        // Starts from the test's own environment and adds the port to it, so that node is still
        // found through PATH.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PORT"), QString::number(m_port));
        // One HTTP server serves the whole class, while each stdio client starts a server of its
        // own.
        m_http = std::make_unique<test::PeerProcess>(QStringLiteral("node"),
            QStringList{test::everythingScript(), QStringLiteral("streamableHttp")}, environment);
        // The process may be running before it listens. Without this wait the first HTTP case
        // could try to connect too early.
        QVERIFY(test::waitForPort(m_port));
    }

    void cleanupTestCase() { m_http.reset(); }

    // Two transports times three actions make six rows, named like "stdio accept". The expected
    // text is what the server's tool says after it has received the answer.
    void elicitationAnswered_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected");
        for (const char *transport : {"stdio", "streamable-http"}) {
            const auto row = [&](const char *action, const char *expected) {
                QTest::addRow("%s %s", transport, action)
                    << QString::fromLatin1(transport) << QString::fromLatin1(action) << QString::fromUtf8(expected);
            };
            row("accept", "- Name: Ann\n- Agreed to terms: true");
            row("decline", "declined to provide");
            row("cancel", "cancelled the elicitation");
        }
    }

    // The server's form arrives whole; each answer reaches it as given.
    void elicitationAnswered()
    {
        QFETCH(QString, transport);
        QFETCH(QString, action);
        QFETCH(QString, expected);
        auto elicitor = std::make_shared<test::TestElicitor>();
        // Answers each question as soon as it is asked. The lambda refers to the local action, so
        // it must not be called after this test function returns.
        elicitor->answer = [&](const ElicitationRequest &request) -> std::optional<ElicitationAnswer> {
            if (action == QLatin1String("decline"))
                return ElicitationAnswer::decline();
            if (action == QLatin1String("cancel"))
                return ElicitationAnswer::cancel();
            // Starts from the form's defaults, so the fields not set here keep their suggested
            // values, and then fills in the two that the expected text mentions.
            Json content = request.form.defaults();
            content["name"] = "Ann";
            content["check"] = true;
            return ElicitationAnswer::accept(std::move(content));
        };
        const McpClientPtr client = open(transport, elicitor);
        const JsonRpcMessage response
            = test::runTask(client->callTool(Json::object(), QStringLiteral("trigger-elicitation-request")));
        QVERIFY2(allText(response).contains(expected), qPrintable(allText(response)));
        // One call must lead to exactly one question; a repeated one would show here.
        QCOMPARE(elicitor->asked.size(), std::size_t(1));
        const ElicitationRequest &asked = elicitor->asked.front().request;
        QCOMPARE(asked.mode, ElicitationRequest::Mode::Form);
        // The count and the first title belong to the reference server's own form, so they have to
        // be adjusted if that form changes.
        QCOMPARE(asked.form.fields().size(), 13);
        QCOMPARE(asked.form.fields().first().title, QStringLiteral("String"));
        QVERIFY(asked.form.fields().first().required);
        QVERIFY(!asked.message.isEmpty());
        if (action == QLatin1String("accept"))
            QVERIFY(
                allText(response).contains(QStringLiteral("\"legacyTitledEnum\": \"pet-1\""))); // a default went along
        test::runTask(client->disconnect());
    }

    // Stopping the call stops its question: the elicitor's wait is cancelled, nothing stays open.
    void stopCancelsTheQuestion_data() { transports(); }
    void stopCancelsTheQuestion()
    {
        QFETCH(QString, transport);
        // No answer function is set, so the question stays open until the call is stopped.
        auto elicitor = std::make_shared<test::TestElicitor>();
        const McpClientPtr client = open(transport, elicitor);
        CancellationToken stop;
        std::optional<QString> failure;
        // Client and token are passed by value so that the coroutine holds its own. The outcome
        // has three states: unset while the call runs, empty after a normal end, and "cancelled"
        // after a stop.
        [](McpClientPtr client, CancellationToken stop, std::optional<QString> *failure) -> QCoro::Task<> {
            try {
                co_await client->callTool(Json::object(), QStringLiteral("trigger-elicitation-request"), stop);
                *failure = QString();
            } catch (const CancelledError &) {
                *failure = QStringLiteral("cancelled");
            }
        }(client, stop, &failure);
        // The stop must come while the question is open, or the case would test nothing but an
        // ordinary cancelled call.
        QVERIFY(test::spinUntil([&] { return !elicitor->asked.empty(); }));
        QCOMPARE(client->openElicitationCount(), 1);
        stop.cancel();
        QVERIFY(test::spinUntil([&] { return failure.has_value(); }));
        QCOMPARE(*failure, QStringLiteral("cancelled"));
        // The elicitor was handed a token of its own, and that one has to be cancelled too, so
        // that a dialog on show can close.
        QVERIFY(elicitor->asked.front().token.isCancelled());
        // The count may drop a little after the call has ended, so it is waited for and not read
        // at once.
        QVERIFY(test::spinUntil([&] { return client->openElicitationCount() == 0; }));
        test::runTask(client->disconnect());
    }

    // An address to open: asked by request, or through the tool's "URL elicitation required"
    // refusal, after which the call is sent again. The address is only shown, never looked up.
    void urlElicitation_data() { transports(); }
    void urlElicitation()
    {
        QFETCH(QString, transport);
        auto elicitor = std::make_shared<test::TestElicitor>();
        elicitor->answer = [](const ElicitationRequest &) { return ElicitationAnswer::accept(); };
        const McpClientPtr client = open(transport, elicitor);
        // With "errorPath" the server first refuses the call with the error that asks for an
        // address to be opened. It asks by an ordinary request once the call has been repeated.
        const Json arguments{
            {"url", "http://127.0.0.1:9/consent?step=1"}, {"elicitationId", "e-1"}, {"errorPath", true}};
        const JsonRpcMessage response
            = test::runTask(client->callTool(arguments, QStringLiteral("trigger-url-elicitation")));
        QVERIFY2(
            allText(response).contains(QStringLiteral("completed the URL elicitation")), qPrintable(allText(response)));
        // Two questions from a single callTool(): the first comes from the refusal, the second
        // from the repeated call.
        QCOMPARE(elicitor->asked.size(), std::size_t(2));
        QVERIFY(elicitor->asked[0].request.fromToolError);
        QCOMPARE(elicitor->asked[0].request.mode, ElicitationRequest::Mode::Url);
        const ElicitationRequest &second = elicitor->asked[1].request;
        QVERIFY(!second.fromToolError);
        QCOMPARE(second.url.host(), QStringLiteral("127.0.0.1"));
        // The address must arrive unchanged, with its port and query.
        QCOMPARE(second.url.toString(), QStringLiteral("http://127.0.0.1:9/consent?step=1"));
        QCOMPARE(second.elicitationId, QStringLiteral("e-1"));

        // Declined: the refusal is the caller's to see, and the call is not sent again.
        elicitor->answer = [](const ElicitationRequest &) { return ElicitationAnswer::decline(); };
        const JsonRpcMessage refused = test::runTask(
            client->callTool(Json{{"url", "http://127.0.0.1:9/x"}, {"elicitationId", "e-2"}, {"errorPath", true}},
                QStringLiteral("trigger-url-elicitation")));
        // A declined address is no exception: the call returns normally and the response carries
        // the server's error.
        QVERIFY(refused.error && refused.error->code == McpClient::urlElicitationRequired);
        // Two questions from before and one from this call make three. A call sent again would
        // have asked once more.
        QCOMPARE(elicitor->asked.size(), std::size_t(3));
        test::runTask(client->disconnect());
    }

    // A server that waits for the user keeps the call alive past the request limit.
    void questionOutlastsTheRequestLimit()
    {
        auto elicitor = std::make_shared<test::TestElicitor>();
        // Declared before the client, so it is destroyed after it; the settings hold only a
        // pointer to it.
        ManualClock clock;
        McpClientSettings settings;
        settings.clock = &clock;
        settings.requestTimeout = 1000ms;
        const McpClientPtr client = open(QStringLiteral("stdio"), elicitor, settings);
        std::optional<JsonRpcMessage> response;
        [](McpClientPtr client, std::optional<JsonRpcMessage> *out) -> QCoro::Task<> {
            *out = co_await client->callTool(Json::object(), QStringLiteral("trigger-elicitation-request"));
        }(client, &response);
        QVERIFY(test::spinUntil([&] { return !elicitor->asked.empty(); }));
        // Ten seconds in all against a limit of one: the call would have timed out long ago if its
        // limit went on while the question is open.
        clock.advance(5000ms);
        clock.advance(5000ms);
        QVERIFY(!response);
        // With the clock at rest again, the late answer must still reach the server and finish the
        // call.
        elicitor->asked.front().answer.setValue(ElicitationAnswer::decline());
        QVERIFY(test::spinUntil([&] { return response.has_value(); }, 5s));
        QVERIFY(allText(*response).contains(QStringLiteral("declined")));
        // (No disconnect: its grace runs on the clock that stands still. The dropped client
        // kills its server.)
    }

    // Each step's progress reaches the caller; a stop ends the call at once.
    void progressAndStop_data() { transports(); }
    // First runs a short operation to its end and counts the notices, then stops a long one from
    // inside its first notice.
    void progressAndStop()
    {
        QFETCH(QString, transport);
        const McpClientPtr client = open(transport, nullptr);
        QList<ToolProgress> steps;
        const auto note = [&steps](const ToolProgress &step) { steps.append(step); };
        // Three steps within 0.3 s must give exactly three notices, the last of them reading 3 of
        // 3.
        const JsonRpcMessage done = test::runTask(client->callTool(
            Json{{"duration", 0.3}, {"steps", 3}}, QStringLiteral("trigger-long-running-operation"), {}, note));
        QVERIFY(allText(done).contains(QStringLiteral("completed")));
        QCOMPARE(steps.size(), 3);
        QCOMPARE(steps.last().progress, 3.0);
        // A missing total reads as 0 and fails the comparison.
        QCOMPARE(steps.last().total.value_or(0), 3.0);

        CancellationToken stop;
        steps.clear();
        // Cancels while the notice is being delivered, so the client has to cope with a stop that
        // comes out of its own callback.
        const auto stopAtFirst = [&](const ToolProgress &step) {
            steps.append(step);
            stop.cancel();
        };
        QElapsedTimer timer;
        timer.start();
        const QString failure = failureOf(client->callTool(Json{{"duration", 20}, {"steps", 40}},
            QStringLiteral("trigger-long-running-operation"), stop, stopAtFirst));
        QVERIFY2(failure.contains(QStringLiteral("Cancelled")), qPrintable(failure));
        // Left alone, the operation would take 20 s. An end before 10 s shows that the stop cut it
        // short, with room for a slow machine.
        QVERIFY(timer.elapsed() < 10'000);
        // No further notice may reach the callback once the call has been stopped.
        QCOMPARE(steps.size(), 1);
        test::runTask(client->disconnect());
    }

    void resourcesPromptsAndCompletions_data() { transports(); }
    // Walks the read-only features in the order a user interface would: list, suggest values for
    // an argument, then fetch the chosen item.
    void resourcesPromptsAndCompletions()
    {
        QFETCH(QString, transport);
        const McpClientPtr client = open(transport, nullptr);
        QVERIFY(client->offers("resources") && client->offers("prompts"));
        const JsonRpcMessage resources = test::runTask(client->listResources());
        QVERIFY(resources.result["resources"].size() > 1);
        // The list comes back with no cursor, so the caller has nothing left to fetch.
        QVERIFY(!resources.result.contains("nextCursor"));
        const JsonRpcMessage templates = test::runTask(client->listResourceTemplates());
        const QString textTemplate = QStringLiteral("demo://resource/dynamic/text/{resourceId}");
        QVERIFY(namesOf(templates.result["resourceTemplates"], "uriTemplate").contains(textTemplate));

        // The reference names the template itself, with its placeholder, and the argument is the
        // placeholder's name. Typing "7" must suggest just "7".
        const JsonRpcMessage suggested
            = test::runTask(client->complete(Json{{"type", "ref/resource"}, {"uri", toStd(textTemplate)}},
                QStringLiteral("resourceId"), QStringLiteral("7")));
        QVERIFY(suggested.result["completion"]["values"] == Json::array({"7"}));
        // The same address with the placeholder filled in by the value suggested above.
        const JsonRpcMessage read
            = test::runTask(client->readResource(QStringLiteral("demo://resource/dynamic/text/7")));
        QVERIFY(toQString(read.result["contents"][0].value("text", std::string()))
                    .startsWith(QStringLiteral("Resource 7:")));

        const JsonRpcMessage prompts = test::runTask(client->listPrompts());
        QVERIFY(namesOf(prompts.result["prompts"]).contains(QStringLiteral("completable-prompt")));
        const Json prompt{{"type", "ref/prompt"}, {"name", "completable-prompt"}};
        // "En" is the beginning of one department, so a single suggestion is expected.
        const JsonRpcMessage departments
            = test::runTask(client->complete(prompt, QStringLiteral("department"), QStringLiteral("En")));
        QVERIFY(departments.result["completion"]["values"] == Json::array({"Engineering"}));
        // An argument's suggestions narrowed by the one already chosen.
        const JsonRpcMessage names
            = test::runTask(client->complete(prompt, QStringLiteral("name"), QString(), Json{{"department", "Sales"}}));
        QVERIFY(names.result["completion"]["values"] == Json::array({"David", "Eve", "Frank"}));
        // Uses the department and one of the names suggested for it, so the prompt's text shows
        // that both arguments arrived.
        const JsonRpcMessage got = test::runTask(
            client->getPrompt(QStringLiteral("completable-prompt"), Json{{"department", "Sales"}, {"name", "Eve"}}));
        QCOMPARE(toQString(got.result["messages"][0]["content"].value("text", std::string())),
            QStringLiteral("Please promote Eve to the head of the Sales team."));
        test::runTask(client->disconnect());
    }

    // What the model is handed of an image and of resource links: descriptions, no data.
    void richResultsForTheModel()
    {
        // One transport is enough here, as the conversion works on the finished result and not on
        // the connection.
        const McpClientPtr client = open(QStringLiteral("stdio"), nullptr);
        const JsonRpcMessage image = test::runTask(client->callTool(Json::object(), QStringLiteral("get-tiny-image")));
        const std::optional<Json> imageContent = ToolResult::modelContent(image.result);
        QVERIFY(imageContent);
        const QString imageText = toQString(compactJson(*imageContent).toStdString());
        // Only the beginning of the description is compared, so the test does not depend on the
        // image's size.
        QVERIFY2(imageText.contains(QStringLiteral("[image: image/png, ")), qPrintable(imageText));
        const std::string data = image.result["content"][1].value("data", std::string());
        // The first 40 characters of the data are enough to show that none of it was copied from
        // its start into the text for the model.
        QVERIFY(!data.empty() && !imageText.contains(QString::fromStdString(data.substr(0, 40))));

        const JsonRpcMessage links
            = test::runTask(client->callTool(Json{{"count", 2}}, QStringLiteral("get-resource-links")));
        const QString linkText = compactJson(*ToolResult::modelContent(links.result));
        // Two links were asked for, and each must be described once.
        QCOMPARE(linkText.count(QStringLiteral("[resource link: demo://resource/")), 2);
        test::runTask(client->disconnect());
    }
};

// Content items the model cannot take, described as text; bounded.
class ToolResultTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One row for each kind of content item. Sizes are worked out from the base64 text: four
    // characters stand for three bytes, less one for each padding sign.
    void itemTexts_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << QStringLiteral(R"({"type":"text","text":"hi"})") << QStringLiteral("hi");
        // Four characters without padding: 4 / 4 * 3 = 3 bytes.
        QTest::newRow("image") << QStringLiteral(R"({"type":"image","mimeType":"image/png","data":"AAAA"})")
                               << QStringLiteral("[image: image/png, 3 bytes]");
        // Also four characters, but the one padding sign takes a byte away, which leaves 2.
        QTest::newRow("padded audio") << QStringLiteral(R"({"type":"audio","mimeType":"audio/wav","data":"AAA="})")
                                      << QStringLiteral("[audio: audio/wav, 2 bytes]");
        QTest::newRow("link") << QStringLiteral(
            "{\"type\":\"resource_link\",\"uri\":\"file:///a.txt\",\"name\":\"a\",\"mimeType\":\"text/plain\"}")
                              << QStringLiteral("[resource link: file:///a.txt, named \"a\", text/plain]");
        // Embedded text is passed on in full under a line with its address, since the model can
        // read it; the blob in the next row is only described.
        QTest::newRow("embedded text") << QStringLiteral(
            R"({"type":"resource","resource":{"uri":"x:/1","text":"body"}})")
                                       << QStringLiteral("[resource x:/1]\nbody");
        // Eight characters make two groups of three bytes, hence 6.
        QTest::newRow("embedded blob") << QStringLiteral(
            R"({"type":"resource","resource":{"uri":"x:/2","mimeType":"application/zip","blob":"AAAAAAAA"}})")
                                       << QStringLiteral("[resource x:/2: application/zip, 6 bytes]");
    }

    void itemTexts()
    {
        QFETCH(QString, item);
        QFETCH(QString, text);
        QCOMPARE(ToolResult::itemText(Json::parse(item.toStdString())), text);
    }

    // A 50 MB image is refused with a notice and never decoded or copied into the text.
    void hugeItemRefused()
    {
        // 50 * 1024 * 1024 characters of base64 stand for three quarters as many bytes, 39 321
        // 600, which is the 37.5 MB named in the notice.
        const Json result{{"content",
            Json::array(
                {Json{{"type", "image"}, {"mimeType", "image/png"}, {"data", std::string(50 * 1024 * 1024, 'A')}}})}};
        const Json content = *ToolResult::modelContent(result);
        const QString text = toQString(content[0]["text"].get<std::string>());
        QVERIFY2(text.startsWith(QStringLiteral("[image (image/png, 37.5 MB) refused")), qPrintable(text));
        // A short text proves that the notice took the place of the data and was not added to it.
        QVERIFY(text.size() < 200);
    }

    // Structured content stands in for text only when there is none.
    void structuredContent()
    {
        // With an empty content list the structured part is the only thing to show, so it must
        // appear in the text.
        const Json onlyStructured{{"content", Json::array()}, {"structuredContent", {{"temperature", 21}}}};
        QVERIFY(compactJson(*ToolResult::modelContent(onlyStructured)).contains(QStringLiteral("temperature")));
        const Json withText{{"content", Json::array({Json{{"type", "text"}, {"text", "21 degrees"}}})},
            {"structuredContent", {{"temperature", 21}}}};
        // One item stays one item: the structured part is not appended when there is text already.
        QCOMPARE(ToolResult::modelContent(withText)->size(), std::size_t(1));
        // A content item that is a number and no object gives no model content at all, so callers
        // have to check the optional before they use it.
        QVERIFY(!ToolResult::modelContent(Json{{"content", Json::array({1})}}));
    }
};

// What a server says beside its answers: log messages and standard error kept per server, a
// changed tool list picked up, and a stopped call announced to it.
class ServerNoticesTest : public QObject
{
    Q_OBJECT

    static Json scripted(const QStringList &extra = {}, const Json &env = Json::object())
    {
        // Extra arguments follow the "script" mode, and env is passed to the peer's process, which
        // is how a test hands it file names.
        return test::serverJson(
            QStringLiteral("node"), QStringList{test::scriptedPeer(), QStringLiteral("script")} + extra, env);
    }

private Q_SLOTS:
    void initTestCase() { TESSARY_REQUIRE_PEERS(); }

    void logsAndListChanges()
    {
        // Declared before the controller, which gets a pointer to it, so that the store outlives
        // the controller.
        test::MemoryStateStore store;
        // The server has to be in the store before the controller is made, because the controller
        // connects to it from there with no further call from the test.
        store.entries.insert(QStringLiteral("McpController"), Json{{"MCPServers", Json{{"peer", scripted()}}}});
        McpController controller(&store);
        QVERIFY(test::spinUntil([&] { return controller.state().clients.contains(QStringLiteral("peer")); }));
        // The list read on connecting has the peer's three tools; "added" must not be among them
        // yet.
        QCOMPARE(controller.state().allTools().size(), std::size_t(3));
        // The spin above made sure that the entry exists, so the iterator can be dereferenced.
        const McpClientPtr client = *controller.state().clients.find(QStringLiteral("peer"));
        // This call makes the peer report a changed tool list and send log messages; the rest of
        // the test waits for their effects.
        test::runTask(client->callTool(Json::object(), QStringLiteral("notify")));

        // The next request offers the new list.
        QVERIFY(test::spinUntil([&] { return !controller.state().serverForTool(QStringLiteral("added")).isEmpty(); }));
        // The warning comes through the protocol and the other line through standard error. These
        // are separate pipes with no fixed order, so the test waits for two entries and then
        // searches for each.
        QVERIFY(test::spinUntil([&] { return client->serverLog().size() >= 2; }));
        const QList<ServerLogEntry> log = client->serverLog();
        const auto warning
            = std::find_if(log.begin(), log.end(), [](const ServerLogEntry &entry) { return !entry.standardError; });
        QVERIFY(warning != log.end());
        QCOMPARE(warning->level, QStringLiteral("warning"));
        QCOMPARE(warning->logger, QStringLiteral("peer"));
        QCOMPARE(warning->text, QStringLiteral("disk almost full"));
        QVERIFY(std::any_of(log.begin(), log.end(), [](const ServerLogEntry &entry) {
            return entry.standardError && entry.text == QLatin1String("a line on standard error");
        }));
        test::runTask(controller.close());
    }

    // Both bounds of the log are tested: the number of entries, where the oldest give way, and the
    // length of one entry's text.
    void logKeepsTheLastThousand()
    {
        ServerLog log;
        // Five entries more than fit, numbered from 0: the entries 0 to 4 are dropped, and "5"
        // becomes the first.
        for (int i = 0; i < ServerLog::maxEntries + 5; ++i)
            log.append(ServerLogEntry{i, false, QStringLiteral("info"), {}, QString::number(i)});
        QCOMPARE(log.size(), ServerLog::maxEntries);
        QCOMPARE(log.entries().first().text, QStringLiteral("5"));
        // Ten thousand characters must be cut. The length after the cut may be one more than the
        // limit for the text.
        log.append(ServerLogEntry{0, true, {}, {}, QString(10'000, QLatin1Char('x'))});
        QVERIFY(log.entries().last().text.size() <= ServerLog::maxEntryChars + 1);
    }

    // A stopped call is announced with its request id.
    void stoppedCallAnnounced()
    {
        QTemporaryDir directory;
        const QString pidFile = directory.filePath(QStringLiteral("busy"));
        const QString logFile = directory.filePath(QStringLiteral("cancelled"));
        // The peer gets two files through its environment: one whose appearance tells the test
        // when to stop the call, and one in which it notes the cancelled request's id.
        const McpClientPtr client = test::runTask(openMcpClient(McpServerConfig::fromJson(scripted(
            {QStringLiteral("busy")}, Json{{"PEER_PID_FILE", toStd(pidFile)}, {"PEER_LOG", toStd(logFile)}}))));
        CancellationToken stop;
        bool ended = false;
        // The flag is set after a normal end and after a cancellation alike. Another exception
        // would leave it unset, and the spin below would fail.
        [](McpClientPtr client, CancellationToken stop, bool *ended) -> QCoro::Task<> {
            try {
                co_await client->callTool(Json::object(), QStringLiteral("anything"), stop);
            } catch (const CancelledError &) {
            }
            *ended = true;
        }(client, stop, &ended);
        // Waits for a sign from the peer before stopping. A stop that came earlier might end the
        // call before there is anything to announce.
        QVERIFY(test::spinUntil([&] { return QFile::exists(pidFile); }));
        stop.cancel();
        QVERIFY(test::spinUntil([&] { return ended; }));
        // The peer writes in its own time, so the file is opened afresh on each try until it
        // begins with the prefix that callTool() gives its ids.
        QVERIFY(test::spinUntil([&] {
            QFile file(logFile);
            return file.open(QIODevice::ReadOnly) && file.readAll().startsWith("tool-call-");
        }));
        test::runTask(client->disconnect());
    }
};

TESSARY_TEST_CLASS(McpFeaturesTest)
TESSARY_TEST_CLASS(ToolResultTest)
TESSARY_TEST_CLASS(ServerNoticesTest)
#include "featurestest.moc"
