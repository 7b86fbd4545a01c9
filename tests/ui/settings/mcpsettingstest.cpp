/*
 * Tests how the settings turn typed fields into MCP server entries and how a live controller takes
 * them up. The draft tests need no controller: they set fields and compare the entry's JSON or the
 * problem text. The controller tests share an order: build store, controller and settings, wait
 * out the first start, add servers through the draft, let the event loop run until loading ends,
 * then compare the controller's state with the model's rows. Their servers are either a Node peer
 * script found through TESSARY_SOURCE_DIR or ones meant to fail.
 */
#include "base/json.h"
#include "support/coroutinetest.h"
#include "support/memorystatestore.h"
#include "support/testmain.h"
#include "ui/settings/mcpsettings.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace tessary;
using namespace tessary::test;

namespace {
// Written as it would be typed in the arguments field, which splits at commas: the script path
// becomes the first argument and "stdio" the second.
QString everythingServer()
{
    return qEnvironmentVariable("TESSARY_SOURCE_DIR")
        + QStringLiteral("/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js,stdio");
}

// With no server configured, the first start publishes its notice and ends; the tests begin after.
void waitForTheFirstStart(mcp::McpController &controller)
{
    // The spy counts only what is emitted after it is made, so call this straight after building
    // the controller, before the event loop has had a chance to run.
    QSignalSpy states(&controller, &mcp::McpController::stateChanged);
    // Both conditions are needed: isLoading can also be false before the start has begun, and the
    // three state changes show that it has gone by. A failing QVERIFY leaves this helper but not
    // the test that called it.
    QVERIFY(spinUntil([&] { return states.size() >= 3 && !controller.state().isLoading; }));
}

// Fills the settings' current draft and adds it.
bool add(ui::McpSettings &settings, const QString &name, const QString &command, const QString &arguments = {},
         const QList<QPair<QString, QString>> &variables = {}, const QList<QPair<QString, QString>> &headers = {})
{
    // Taken afresh on each call, because a successful addDraft puts a new draft in place of this
    // one.
    ui::McpServerDraft *draft = settings.draft();
    draft->setName(name);
    draft->setCommand(command);
    draft->setArguments(arguments);
    // putVariable takes the name and value typed at that moment and then clears the name, so both
    // must be set again for each pair.
    for (const auto &[key, value] : variables) {
        draft->setVariableName(key);
        draft->setVariableValue(value);
        draft->putVariable();
    }
    for (const auto &[key, value] : headers) {
        draft->setHeaderName(key);
        draft->setHeaderValue(value);
        draft->putHeader();
    }
    // True means the draft was accepted, not that the server runs; starting goes on afterwards,
    // and callers spin until it is over.
    return settings.addDraft();
}

// An address where nothing answers: the server fails at once.
QString deadUrl()
{
    // Port 0 lets the system choose a free port. The probe closes when the function returns, so a
    // later connection to that port is refused instead of waiting for a timeout.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("http://127.0.0.1:%1/mcp").arg(probe.serverPort());
}
} // namespace

// Each test that needs a controller builds its own store, controller and settings, so no server
// carries over from one test or data row to the next.
class McpSettingsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void buildsTheServerEntry_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("expectedArgs");
        // Splitting an empty text gives one empty part, so the array holds one empty string
        // instead of being empty.
        QTest::newRow("empty field: one empty argument") << "" << R"([""])";
        QTest::newRow("two") << "a,b" << R"(["a","b"])";
        // Parts are not trimmed: the blanks around the comma belong to the arguments.
        QTest::newRow("spaces kept") << " a , b" << R"([" a "," b"])";
        // Three commas make four parts, and the empty ones keep their places, the last one
        // included.
        QTest::newRow("empty between and after") << "a,,b," << R"(["a","","b",""])";
    }
    void buildsTheServerEntry()
    {
        QFETCH(QString, arguments);
        QFETCH(QString, expectedArgs);
        ui::McpServerDraft draft;
        draft.setCommand(QStringLiteral("npx"));
        draft.setArguments(arguments);
        // Z is put twice. The second put overwrites the value where it stands, so Z=1, A=2, Z=3
        // ends as Z=3, A=2 with Z still first.
        for (const auto &[name, value] : {std::pair{"Z", "1"}, std::pair{"A", "2"}, std::pair{"Z", "3"}}) {
            draft.setVariableName(QString::fromLatin1(name));
            draft.setVariableValue(QString::fromLatin1(value));
            draft.putVariable();
        }
        // A put clears the name field, ready for the next variable.
        QCOMPARE(draft.variableName(), QString());
        // The expected text is parsed and written out again, so both sides go through the same
        // formatting and spacing cannot make them differ.
        const Json expected = Json::parse(R"({"command":"npx","args":)" + expectedArgs.toStdString()
                                          + R"(,"env":{"Z":"3","A":"2"}})");
        QCOMPARE(compactJson(draft.entry()), compactJson(expected)); // member order included
    }

    // Headers go with an HTTP URL only, in the order given; one that could not be sent as it is
    // never gets in.
    void headersOnlyForHttpUrls()
    {
        ui::McpServerDraft draft;
        draft.setCommand(QStringLiteral("https://mcp.example/mcp"));
        // Two headers that can be sent, then three that cannot: a name with a space, an empty
        // name, and a value whose line break would begin a second header line.
        for (const auto &[name, value] : {std::pair{"X-Key", "k"}, std::pair{"Authorization", "Bearer t"},
                                          std::pair{"X Key", "a"}, std::pair{"", "a"}, std::pair{"X-Evil", "a\nX-Evil: 1"}}) {
            draft.setHeaderName(QString::fromLatin1(name));
            draft.setHeaderValue(QString::fromLatin1(value));
            QCOMPARE(draft.canPutHeader(), QByteArray(name) == "X-Key" || QByteArray(name) == "Authorization");
            // Called even where canPutHeader has just said no, so the comparison after the loop
            // shows that the put itself refuses and does not depend on the caller asking first.
            draft.putHeader();
        }
        QCOMPARE(compactJson(draft.entry()["headers"]), QStringLiteral(R"({"X-Key":"k","Authorization":"Bearer t"})"));
        // The same draft, its two headers already put, now names a program: the entry is made from
        // the command as it stands, so the member disappears.
        draft.setCommand(QStringLiteral("npx"));
        QVERIFY(!draft.entry().contains("headers"));
        // An untouched draft leaves the member out altogether instead of writing an empty object.
        QVERIFY(!ui::McpServerDraft().entry().contains("headers"));
    }

    // The client of a registration made beforehand goes with an HTTP URL; an edited server's
    // secret is kept without ever being given back, replaced when a new one is typed, and goes
    // with its client id.
    void clientForSigningIn_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("typedSecret");
        QTest::addColumn<QString>("expected"); // the "oauth" member; empty: none
        // An empty secret field on an edited server means "leave it as it is", not "remove it", so
        // the stored s3cret is written back.
        QTest::newRow("kept") << "https://mcp.example/mcp" << "app-1" << "" << R"({"clientId":"app-1","clientSecret":"s3cret"})";
        QTest::newRow("replaced") << "https://mcp.example/mcp" << "app-1" << "new" << R"({"clientId":"app-1","clientSecret":"new"})";
        // Without a client id the whole "oauth" member goes, the stored secret with it.
        QTest::newRow("id cleared") << "https://mcp.example/mcp" << "" << "" << "";
        // The id is still filled in, but "npx" is no HTTP URL, so nothing of the client is stored.
        QTest::newRow("now a command") << "npx" << "app-1" << "" << "";
    }
    void clientForSigningIn()
    {
        QFETCH(QString, command);
        QFETCH(QString, clientId);
        QFETCH(QString, typedSecret);
        QFETCH(QString, expected);
        // The entry as it would have been stored earlier; every row edits this same server.
        const Json stored{{"command", "https://mcp.example/mcp"}, {"args", Json::array()},
            {"oauth", {{"clientId", "app-1"}, {"clientSecret", "s3cret"}}}};
        ui::McpServerDraft draft(QStringLiteral("hosted"), stored);
        QCOMPARE(draft.clientId(), QStringLiteral("app-1"));
        QCOMPARE(draft.clientSecret(), QString()); // never shown
        // The field reads empty although a secret is stored, so this flag is what tells the two
        // cases apart.
        QVERIFY(draft.keepsClientSecret());
        draft.setCommand(command);
        draft.setClientId(clientId);
        draft.setClientSecret(typedSecret);
        const Json entry = draft.entry();
        // A missing member is compared as an empty string, which is how the rows without a client
        // write it.
        QCOMPARE(entry.contains("oauth") ? compactJson(entry["oauth"]) : QString(), expected);
        // Reading the entry back through the configuration's own parser shows that the draft
        // writes the member names the parser looks for.
        if (!expected.isEmpty())
            QCOMPARE(mcp::McpServerConfig::fromJson(entry).oauthClientId, clientId);
    }

    // The rows pair a name and command with the message shown; an empty message means the draft
    // can be added. The first row lacks both fields and reports the name, so the name is checked
    // before the command.
    void saysWhyItCannotBeAdded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("problem");
        QTest::newRow("nothing") << "" << "" << "Give the server a name.";
        // A name of blanks counts as no name, and the next row holds the command to the same rule.
        QTest::newRow("blank name") << "  " << "npx" << "Give the server a name.";
        QTest::newRow("no command") << "x" << " " << "Enter the command that starts the server, or its http(s) URL.";
        QTest::newRow("no host") << "x" << "http://" << "The URL is not a valid http or https address.";
        // A text with a scheme is judged as a URL even when the scheme is unknown, so it is not
        // taken for the name of a program, as the plain "npx" below is.
        QTest::newRow("other scheme") << "x" << "httpx://host/mcp" << "The URL is not a valid http or https address.";
        QTest::newRow("command") << "x" << "npx" << "";
        QTest::newRow("URL") << "x" << "https://127.0.0.1:8080/mcp" << "";
    }
    void saysWhyItCannotBeAdded()
    {
        QFETCH(QString, name);
        QFETCH(QString, command);
        QFETCH(QString, problem);
        ui::McpServerDraft draft;
        draft.setName(name);
        draft.setCommand(command);
        QCOMPARE(draft.problem(), problem);
    }

    // The time limits of the "Advanced" fold: whole seconds, stored as numbers, empty for the
    // defaults; anything else keeps the server from being added.
    void timeLimits_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // "timeoutSeconds" in the entry, "-" when absent
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty: the default") << "" << "-" << true;
        // Blanks around the number are ignored: " 45 " is stored as 45.
        QTest::newRow("seconds") << " 45 " << "45" << true;
        QTest::newRow("zero") << "0" << "-" << false;
        QTest::newRow("fraction") << "1.5" << "-" << false;
        // A day has 86400 seconds, so this is one second too many.
        QTest::newRow("beyond a day") << "86401" << "-" << false;
    }
    void timeLimits()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(bool, accepted);
        ui::McpServerDraft draft;
        draft.setName(QStringLiteral("x"));
        draft.setCommand(QStringLiteral("npx"));
        draft.setTimeoutSeconds(typed);
        // The same valid value in every row: it shows that a refused time limit does not take the
        // other one with it.
        draft.setToolTimeoutSeconds(QStringLiteral("600"));
        QCOMPARE(draft.problem().isEmpty(), accepted);
        // The entry is made even when the draft has a problem. The refused value is then left out:
        // "1.5" gives no "timeoutSeconds" at all, which the comparison writes as "-".
        const Json entry = draft.entry();
        QCOMPARE(entry.contains("timeoutSeconds") ? QString::number(entry["timeoutSeconds"].get<int>()) : QStringLiteral("-"), stored);
        // Compared with a number on purpose: a stored string "600" would not be equal.
        QVERIFY(entry["toolTimeoutSeconds"] == 600);
        const mcp::McpServerConfig config = mcp::McpServerConfig::fromJson(entry);
        QCOMPARE(config.toolTimeoutSeconds, std::optional(600));
        // Editing goes the other way, from the stored number back to the text of the field.
        ui::McpServerDraft edited(QStringLiteral("x"), entry);
        QCOMPARE(edited.toolTimeoutSeconds(), QStringLiteral("600"));
    }

    // The secret-name rule and the variables a process can take.
    void variablesAndSecrets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("canPut");
        QTest::addColumn<bool>("secret");
        QTest::newRow("plain") << "LEVEL" << true << false;
        QTest::newRow("token") << "GITHUB_TOKEN" << true << true;
        // Lower case here, upper case in the rows around it: the rule does not depend on the case
        // of the name.
        QTest::newRow("api key") << "openai_api_key" << true << true;
        QTest::newRow("password") << "DB_PASSWORD" << true << true;
        QTest::newRow("nameless") << "" << false << false;
        // In a process environment "=" separates the name from the value, so a name cannot contain
        // it.
        QTest::newRow("with =") << "A=B" << false << false;
    }
    void variablesAndSecrets()
    {
        QFETCH(QString, name);
        QFETCH(bool, canPut);
        QFETCH(bool, secret);
        ui::McpServerDraft draft;
        draft.setVariableName(name);
        QCOMPARE(draft.canPutVariable(), canPut);
        // Decided by the name typed so far, before anything is put, so the value field can hide
        // its text while it is being typed.
        QCOMPARE(draft.variableValueSecret(), secret);
    }

    // A header or variable typed for one server is never stored for the next: each addition
    // starts from a new, empty draft.
    void nothingTypedForOneServerReachesAnother()
    {
        // The order of these declarations matters: locals are destroyed in reverse, so the
        // settings go before the controller they point to, and the controller before its store.
        MemoryStateStore store;
        mcp::McpController controller(&store);
        ui::McpSettings settings(&controller);
        waitForTheFirstStart(controller);
        // The first server gets both a variable and a header, so anything left behind in the draft
        // would show up in the second.
        QVERIFY(add(settings, QStringLiteral("a"), deadUrl(), {}, {{"TOKEN", "env-a"}},
                    {{"Authorization", "Bearer secret-a"}}));
        QCOMPARE(settings.draft()->name(), QString());
        QCOMPARE(settings.draft()->headers()->count(), 0);
        QCOMPARE(settings.draft()->variables()->count(), 0);
        QVERIFY(add(settings, QStringLiteral("b"), deadUrl()));
        // Waits for the server to be in the state and for its start to have ended, since closing
        // follows soon after.
        QVERIFY(spinUntil([&] { return controller.state().servers.contains("b") && !settings.isLoading(); }));
        const Json &servers = controller.state().servers;
        QCOMPARE(compactJson(servers["a"]["headers"]), QStringLiteral(R"({"Authorization":"Bearer secret-a"})"));
        QVERIFY(!servers["b"].contains("headers"));
        // Unlike the headers, "env" is written even when it is empty.
        QCOMPARE(compactJson(servers["b"]["env"]), QStringLiteral("{}"));
        // A draft with a problem sends nothing.
        QVERIFY(!settings.addDraft());
        // Closing is a coroutine that works on the controller, so it is run to its end while the
        // controller still exists.
        runTask(controller.close());
    }

    // Adding a server sends the whole map: a server of the same name is replaced in its place and
    // every other stays; an edited server keeps what the sheet does not show and may be renamed
    // in its place.
    void addingReplacesInPlaceAndKeepsTheOthers()
    {
        MemoryStateStore store;
        mcp::McpController controller(&store);
        ui::McpSettings settings(&controller);
        waitForTheFirstStart(controller);

        // A real Node process is started here, hence the wait of up to a minute for the row to
        // appear and the loading to end.
        QVERIFY(add(settings, QStringLiteral("alpha"), QStringLiteral("node"), everythingServer()));
        QVERIFY(spinUntil([&] { return settings.rowCount() == 1 && !settings.isLoading(); }, std::chrono::seconds(60)));
        QVERIFY(add(settings, QStringLiteral("beta"), QStringLiteral("node"), everythingServer()));
        QVERIFY(spinUntil([&] { return settings.rowCount() == 2 && !settings.isLoading(); }, std::chrono::seconds(60)));
        // The same name again, now with a variable, so a replacement can be told from the first
        // entry.
        QVERIFY(add(settings, QStringLiteral("alpha"), QStringLiteral("node"), everythingServer(), {{"LEVEL", "3"}}));
        // The row count is already 2 and stays so, which makes it useless as a sign; the wait
        // looks for the new variable in the stored entry instead.
        QVERIFY(spinUntil([&] { return controller.state().servers["alpha"]["env"].contains("LEVEL") && !settings.isLoading(); },
                          std::chrono::seconds(60)));

        const Json &servers = controller.state().servers;
        QCOMPARE(int(servers.size()), 2);
        // The first member is still alpha. Had it been removed and added again, it would stand
        // after beta.
        QCOMPARE(toQString(servers.begin().key()), QStringLiteral("alpha"));
        QCOMPARE(compactJson(servers["alpha"]["env"]), QStringLiteral(R"({"LEVEL":"3"})"));
        QCOMPARE(settings.rowCount(), 2);
        QCOMPARE(settings.data(settings.index(0), ui::McpSettings::NameRole).toString(), QStringLiteral("alpha"));
        // Row 1 is beta, which was not touched: it still runs and still offers its tools after
        // alpha was replaced.
        QCOMPARE(settings.data(settings.index(1), ui::McpSettings::StatusRole).toInt(), int(mcp::ServerPhase::Running));
        QVERIFY(settings.data(settings.index(1), ui::McpSettings::ToolCountRole).toInt() > 0);

        settings.editDraft(QStringLiteral("alpha"));
        QVERIFY(settings.draft()->isEditing());
        // The stored argument array is joined with commas again and gives the very text that was
        // typed.
        QCOMPARE(settings.draft()->arguments(), everythingServer());
        QCOMPARE(settings.draft()->variables()->count(), 1);
        // Only the name changes. The draft knows which server it was opened for, so gamma takes
        // alpha's place instead of becoming a third server.
        settings.draft()->setName(QStringLiteral("gamma"));
        QVERIFY(settings.addDraft());
        QVERIFY(spinUntil([&] { return controller.state().servers.contains("gamma") && !settings.isLoading(); },
                          std::chrono::seconds(60)));
        // Still two servers with gamma first: the old name is gone and the order has held.
        QCOMPARE(controller.state().servers.size(), size_t(2));
        QCOMPARE(toQString(controller.state().servers.begin().key()), QStringLiteral("gamma"));
        runTask(controller.close());
    }

    // A server that cannot start stays listed as failed with a readable reason; the notice says
    // the same without the error kinds' prefixes.
    void failedServerIsListedWithItsReason()
    {
        MemoryStateStore store;
        mcp::McpController controller(&store);
        ui::McpSettings settings(&controller);
        waitForTheFirstStart(controller);
        // Made after the first start, so that the notice of an empty configuration is not among
        // those counted.
        QSignalSpy errors(&settings, &ui::McpSettings::errorPublished);
        QVERIFY(add(settings, QStringLiteral("broken"), QStringLiteral("/nonexistent/server")));
        // The event loop has not run since the add: the row is there at once, in its starting
        // phase, before anything is known about the outcome.
        QCOMPARE(settings.rowCount(), 1);
        QCOMPARE(settings.data(settings.index(0), ui::McpSettings::StatusRole).toInt(), int(mcp::ServerPhase::Starting));
        // Two notices are due: one for the server, then one saying that no client is left.
        QVERIFY(spinUntil([&] { return errors.size() >= 2 && !settings.isLoading(); }, std::chrono::seconds(30)));
        // Leaves time for a third notice to arrive, so that the exact count below would catch it.
        QTest::qWait(50);
        QCOMPARE(errors.size(), 2);
        // 127 is the code a POSIX shell ends with when it cannot find a command. The notice puts
        // the server's name in front; the row's reason further down does without, since the row
        // has its own name.
        QVERIFY2(errors[0][0].toString().startsWith(QLatin1String("broken: MCP server exited with code 127")),
                 qPrintable(errors[0][0].toString()));
        QCOMPARE(errors[1][0].toString(), QStringLiteral("No MCP client found"));
        QCOMPARE(settings.rowCount(), 1);
        QCOMPARE(settings.data(settings.index(0), ui::McpSettings::StatusRole).toInt(), int(mcp::ServerPhase::Failed));
        const QString reason = settings.data(settings.index(0), ui::McpSettings::ReasonRole).toString();
        QVERIFY2(reason.startsWith(QLatin1String("MCP server exited with code 127")), qPrintable(reason));

        // Removal shows in both the model and the state at once, without a spin of the event loop.
        settings.remove(QStringLiteral("broken"));
        QCOMPARE(settings.rowCount(), 0);
        QVERIFY(controller.state().servers.empty());
    }

    void readableReasons_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("details");
        QTest::newRow("one line") << "Exception: Connection refused" << "Connection refused" << "";
        QTest::newRow("kind prefixes") << "Bad state: The tools/list result holds no \"tools\" list"
                                       << "The tools/list result holds no \"tools\" list" << "";
        // The summary keeps the exit code but puts the message of the "Error:" line, "boom", where
        // the output began. The details lose the leading file position, the caret line and the
        // "at" frames; the source line, the error and the Node version stay.
        QTest::newRow("node crash")
            << "Exception: MCP server exited with code 1: /srv/index.js:3\n  throw new Error('boom');\n  ^\n\n"
               "Error: boom\n    at Object.<anonymous> (/srv/index.js:3:9)\n    at Module._compile (node:internal:1:1)\n\nNode.js v20.1.0"
            << "MCP server exited with code 1: boom"
            << "  throw new Error('boom');\n\nError: boom\n\nNode.js v20.1.0";
        // The frame that ends in "{" is dropped like the others, while the lines after it, the
        // code and the closing brace, are kept. "Require stack" is no frame and stays too.
        QTest::newRow("missing module")
            << "Exception: MCP server exited with code 1: node:internal/modules/cjs/loader:1080\n  throw err;\n  ^\n\n"
               "Error: Cannot find module '/x.js'\nRequire stack:\n- /y.js\n    at Module._resolveFilename (node:internal:1:1) {\n  code: 'MODULE_NOT_FOUND'\n}"
            << "MCP server exited with code 1: Cannot find module '/x.js'"
            << "  throw err;\n\nError: Cannot find module '/x.js'\nRequire stack:\n- /y.js\n  code: 'MODULE_NOT_FOUND'\n}";
        // With no text to go by, a fixed sentence stands in, so the row is not left without a
        // reason.
        QTest::newRow("empty") << "" << "It could not be started." << "";
    }
    void readableReasons()
    {
        QFETCH(QString, error);
        QFETCH(QString, summary);
        QFETCH(QString, details);
        const ui::McpSettings::Reason reason = ui::McpSettings::readable(error);
        QCOMPARE(reason.summary, summary);
        QCOMPARE(reason.details, details);
    }

    // Clearing can be undone until something else is configured.
    void clearCanBeUndone()
    {
        MemoryStateStore store;
        mcp::McpController controller(&store);
        ui::McpSettings settings(&controller);
        waitForTheFirstStart(controller);
        // Neither server can start, one for its address and one for its command; clearing needs
        // the entries, not running servers.
        QVERIFY(add(settings, QStringLiteral("a"), deadUrl()));
        QVERIFY(add(settings, QStringLiteral("b"), QStringLiteral("/nonexistent/server")));
        QVERIFY(spinUntil([&] { return !settings.isLoading(); }, std::chrono::seconds(30)));
        // A copy, not a reference: the state it comes from is about to be emptied.
        const Json before = controller.state().servers;
        QVERIFY(!settings.canUndoClear());
        settings.clear();
        QVERIFY(controller.state().servers.empty());
        QVERIFY(settings.canUndoClear());
        settings.undoClear();
        // Compared as text, so the servers must come back with their settings and in their old
        // order.
        QCOMPARE(compactJson(controller.state().servers), compactJson(before));
        // An undo is used up once it has been done.
        QVERIFY(!settings.canUndoClear());
        // Cleared again so that there is something to undo, which adding another server must then
        // withdraw.
        settings.clear();
        QVERIFY(add(settings, QStringLiteral("c"), deadUrl()));
        QVERIFY(!settings.canUndoClear()); // something new was configured
        // Lets the start of the last server end before the settings, controller and store are
        // destroyed.
        QVERIFY(spinUntil([&] { return !settings.isLoading(); }, std::chrono::seconds(30)));
    }
};

TESSARY_TEST_CLASS(McpSettingsTest)
#include "mcpsettingstest.moc"
