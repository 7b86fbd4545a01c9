/*
 * Exercises the import of MCP server configurations, from pasted text to a preview, from a preview
 * to the stored form, and from there to an export that can be imported again. A table of texts
 * feeds the preview test, and each row states the outcomes, placeholders, error part and note
 * count it expects. Later tests call the same functions in sequence, passing one preview to
 * several apply calls, and the last one repeats the path through the command line with a temporary
 * store. The table and the apply test share one constant set of existing servers, which decides
 * whether a name counts as new or as a replacement.
 */
#include "mcp/mcpimport.h"

#include "base/errors.h"
#include "support/clirun.h"
#include "support/testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tessary;
using namespace tessary::mcp;

namespace {

// "name:new", "name:replaces" or "name:refused" for each server, in order.
QString outcomes(const ImportPreview &preview)
{
    // A preview without servers gives an empty string, which is what the rows with an error
    // expect.
    QStringList out;
    for (const ImportedServer &server : preview.servers) {
        // Any outcome other than New and Replaces is printed as refused.
        const char *kind = server.outcome == ImportedServer::Outcome::New ? "new"
            : server.outcome == ImportedServer::Outcome::Replaces         ? "replaces"
                                                                          : "refused";
        out.append(server.name + QLatin1Char(':') + QLatin1String(kind));
    }
    return out.join(QLatin1Char(' '));
}

// Holds the single name "files", so an accepted import of "files" replaces and an accepted import
// of another name is new.
const Json existing = Json::parse("{\"files\": {\"command\": \"old\", \"args\": [], \"env\": {}}}");

// Fixtures of McpImportTest, kept out of the class: its JSON texts confuse moc.
#ifndef Q_MOC_RUN
Json exportedServers()
{
    // This is the stored form, where a remote server keeps its URL in "command" and its kind in
    // "transport"; pasted text uses "url" and "type" instead. Both secrets start with "secret-",
    // so one search finds either of them.
    return Json::parse(R"({
        "files": {"command": "npx", "args": ["-y", "fs"], "env": {"API_KEY": "secret-1"}},
        "remote": {"command": "http://127.0.0.1:1/sse", "args": [], "env": {}, "headers": {"X-Api-Key": "secret-2"}, "transport": "sse"}})");
}

void addPreviewRows()
{
    // Column names and types must match the QFETCH lines in preview(), which look the values up by
    // name.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QString>("placeholders");
    QTest::addColumn<QString>("error"); // a part of the error, empty when readable
    QTest::addColumn<int>("notes");

    // Both spellings, ${API_KEY} and ${env:TOKEN}, count as placeholders, and the second is listed
    // without its "env:" prefix.
    QTest::newRow("mcpServers: stdio and http") << QByteArray(R"({"mcpServers": {
        "files": {"command": "npx", "args": ["-y", "fs"], "env": {"KEY": "${API_KEY}"}},
        "remote": {"url": "https://example.invalid/mcp", "headers": {"Authorization": "Bearer ${env:TOKEN}"}, "type": "http"}}})")
                                                << "files:replaces remote:new" << "API_KEY TOKEN" << "" << 0;
    QTest::newRow("without the outer key")
        << QByteArray(R"({"memory": {"command": "node", "args": ["m.js"]}, "sse": {"url": "http://127.0.0.1:1/sse", "type": "sse"}})")
        << "memory:new sse:new" << "" << "" << 0;
    // "inputs" stands beside the servers, not inside one; the row expects a note and no refusal.
    QTest::newRow("servers with types") << QByteArray(R"({"servers": {
        "a": {"type": "stdio", "command": "uvx", "args": ["srv"]},
        "b": {"type": "http", "url": "http://127.0.0.1:1/mcp"},
        "c": {"type": "sse", "url": "http://127.0.0.1:1/sse"}}, "inputs": []})")
                                        << "a:new b:new c:new" << "" << "" << 1;
    // "cwd" and "disabled" give one note each, and the server is still accepted.
    QTest::newRow("unknown keys are noted") << QByteArray(R"({"mcpServers": {"a": {"command": "x", "cwd": "/", "disabled": true}}})")
                                            << "a:new" << "" << "" << 2;
    QTest::newRow("refusals name the reason") << QByteArray(R"({"mcpServers": {
        "ok": {"command": "x"},
        "both": {"command": "x", "url": "http://127.0.0.1:1/"},
        "neither": {"args": []},
        "ftp": {"url": "ftp://host/"},
        "kind": {"type": "websocket", "url": "http://127.0.0.1:1/"},
        "stdioUrl": {"type": "stdio", "url": "http://127.0.0.1:1/"},
        "badHeader": {"url": "http://127.0.0.1:1/", "headers": {"X-A": "a\r\nInjected: 1"}},
        "ctl\u0007name": {"command": "x"},
        "": {"command": "x"}}})")
                                              << "ok:new both:refused neither:refused ftp:refused kind:refused stdioUrl:refused "
                                                 "badHeader:refused ctl\u0007name:refused :refused"
                                              << "" << "" << 0;
    // The trailing comma is on the third line of the text, so that is the line the error has to
    // name.
    QTest::newRow("malformed: line and key") << QByteArray("{\"mcpServers\": {\n  \"a\": {\"command\": \"x\"},\n  \"b\": {\"command\": \"y\",}\n}}")
                                             << "" << "" << "line 3" << 0;
    // The position is that of the second "a"; a repeated name is an error for the whole text, not
    // a replacement.
    QTest::newRow("duplicate name") << QByteArray("{\"mcpServers\": {\n\"a\": {\"command\": \"x\"},\n\"a\": {\"command\": \"y\"}}}")
                                    << "" << "" << "line 3, key mcpServers.a" << 0;
    QTest::newRow("servers not an object") << QByteArray("{\n\"mcpServers\": [1]}") << "" << "" << "line 2, key \"mcpServers\"" << 0;
    // Unlike a refused server, a value that is no object fails the whole text, so the valid "a" is
    // not listed either.
    QTest::newRow("bare value not a server") << QByteArray("{\"a\": {\"command\": \"x\"},\n\"b\": 3}") << "" << "" << "line 2, key \"b\"" << 0;
    QTest::newRow("no servers") << QByteArray(R"({"mcpServers": {}})") << "" << "" << "no server" << 0;
    QTest::newRow("not an object") << QByteArray("[]") << "" << "" << "no JSON object" << 0;
    // Three objects enclose the 40 arrays, which makes 43 levels against a limit of 16.
    QTest::newRow("deep nesting") << QByteArray(R"({"mcpServers": {"a": {"command": "x", "extra": )") + QByteArray(40, '[')
            + QByteArray(40, ']') + "}}}"
                                  << "" << "" << "deeper than 16" << 0;
    // One byte over the limit. The text is only spaces, so the size has to be reported rather than
    // the lack of JSON.
    QTest::newRow("too large") << QByteArray(mcpimport::maxBytes + 1, ' ') << "" << "" << "larger than 1024 KiB" << 0;
}
#endif

} // namespace

// Configurations pasted from other clients: what the preview makes of each shape and of broken
// or hostile text, what applying it stores, and what an export writes.
class McpImportTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this slot with preview() by its name and runs that once per row.
    void preview_data() { addPreviewRows(); }
    void preview()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, outcomes);
        QFETCH(QString, placeholders);
        QFETCH(QString, error);
        QFETCH(int, notes);
        const ImportPreview preview = mcpimport::preview(text, existing);
        QVERIFY2(error.isEmpty() ? preview.error.isEmpty() : preview.error.contains(error), qPrintable(preview.error));
        // The leading :: is needed because the fetched local string hides the function of the same
        // name.
        QCOMPARE(::outcomes(preview), outcomes);
        QCOMPARE(preview.placeholders().join(QLatin1Char(' ')), placeholders);
        QCOMPARE(preview.notes.size(), notes);
        // A reason is present exactly when the server is refused.
        for (const ImportedServer &server : preview.servers)
            QCOMPARE(server.reason.isEmpty(), server.outcome != ImportedServer::Outcome::Refused);
        // One refused server blocks the whole import, even when others are fine.
        QCOMPARE(preview.canApply(), error.isEmpty() && !outcomes.contains(QLatin1String("refused")));
    }

    // Placeholders are filled from what the user gives, never from our own environment; an
    // import that cannot be applied whole applies nothing.
    void applyFillsPlaceholdersOrNothing()
    {
        // Set to a value that differs from the "k" given below, so reading the environment would
        // show up in the comparisons. It stays set for the rest of the process.
        qputenv("API_KEY", "from-our-environment");
        const ImportPreview preview = mcpimport::preview(R"({"mcpServers": {
            "files": {"command": "npx", "args": ["--key=${API_KEY}"], "env": {"KEY": "${API_KEY}"}},
            "remote": {"url": "http://127.0.0.1:1/mcp", "headers": {"Authorization": "Bearer ${TOKEN}"}}}})",
                                                         existing);
        QVERIFY(preview.canApply());
        try {
            // Only TOKEN is missing, and the error must name it without naming the key that was
            // given.
            mcpimport::apply(preview, {{QStringLiteral("API_KEY"), QStringLiteral("k")}}, existing);
            QFAIL("an unfilled placeholder was applied");
        } catch (const InvalidArgumentError &e) {
            QVERIFY2(e.message().contains(QLatin1String("TOKEN")) && !e.message().contains(QLatin1String("API_KEY")), qPrintable(e.message()));
        }
        // The line break in the value would turn "Bearer a" into two header lines, the second
        // being "B: c", so the value must be refused although every placeholder is filled.
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError,
                                 mcpimport::apply(preview, {{QStringLiteral("API_KEY"), QStringLiteral("k")}, {QStringLiteral("TOKEN"), QStringLiteral("a\nB: c")}},
                                                  existing));
        // The result is the complete set of servers: "files" replaced and "remote" added, hence
        // two.
        const Json servers = mcpimport::apply(preview, {{QStringLiteral("API_KEY"), QStringLiteral("k")}, {QStringLiteral("TOKEN"), QStringLiteral("t")}}, existing);
        QCOMPARE(servers.size(), size_t(2));
        QVERIFY(servers["files"]["env"]["KEY"] == "k");
        // A placeholder is also filled inside a longer string, here "--key=${API_KEY}".
        QVERIFY(servers["files"]["args"][0] == "--key=k");
        QVERIFY(servers["remote"]["headers"]["Authorization"] == "Bearer t");
        QVERIFY(servers.begin().key() == "files"); // replaced in its place

        // "b" has neither a command nor a URL. apply() must throw by itself, without relying on
        // the caller to ask canApply() first.
        const ImportPreview refused = mcpimport::preview(R"({"mcpServers": {"a": {"command": "x"}, "b": {}}})", existing);
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, mcpimport::apply(refused, {}, existing));
    }

    // Secrets are left out of an export unless asked for, as placeholders the import asks for.
    void exportRoundTrip()
    {
        const Json servers = exportedServers();
        const Json withheld = mcpimport::exportServers(servers, false);
        const QString text = indentedJson(withheld);
        QVERIFY2(!text.contains(QLatin1String("secret-")), qPrintable(text));
        QVERIFY(withheld["mcpServers"]["remote"]["url"] == "http://127.0.0.1:1/sse");
        QVERIFY(withheld["mcpServers"]["remote"]["type"] == "sse");
        // The placeholder for an environment value takes the variable's name; the one for the
        // header X-Api-Key becomes X_API_KEY.
        const ImportPreview again = mcpimport::preview(text.toUtf8(), Json::object());
        QCOMPARE(again.placeholders(), (QStringList{QStringLiteral("API_KEY"), QStringLiteral("X_API_KEY")}));
        const Json restored = mcpimport::apply(again, {{QStringLiteral("API_KEY"), QStringLiteral("secret-1")}, {QStringLiteral("X_API_KEY"), QStringLiteral("secret-2")}},
                                               Json::object());
        // Comparing the whole text also covers the empty "args" and "env" and the change from
        // "url" and "type" back to the stored keys.
        QCOMPARE(indentedJson(restored), indentedJson(servers));
        QVERIFY(indentedJson(mcpimport::exportServers(servers, true)).contains(QLatin1String("secret-2")));
    }

    // The command line: a preview that changes nothing, --yes that stores, and a file far too
    // large refused by its size before it is read.
    void cliImportThenExport()
    {
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("store"));
        const QString file = dir.filePath(QStringLiteral("servers.json"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(R"({"mcpServers": {"files": {"command": "npx", "env": {"KEY": "${KEY}"}}}})");
        out.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSARY_STORAGE_PASSPHRASE"), QStringLiteral("import test"));
        // Each run is given the same passphrase, so later commands can open the store written by
        // an earlier one.
        const auto cli = [&](QStringList args) { return test::runCli(QStringList{QStringLiteral("mcp")} + args, environment); };

        const test::CliRun previewOnly = cli({QStringLiteral("import"), file, QStringLiteral("--dir"), store});
        QCOMPARE(previewOnly.exitCode, 0);
        QVERIFY2(previewOnly.out.contains("new\tfiles") && previewOnly.out.contains("to fill in: KEY"), previewOnly.out.constData());
        QVERIFY(!QFile::exists(store)); // nothing made
        // With --yes but no value for KEY the import fails; --set supplies it in the next run.
        QCOMPARE(cli({QStringLiteral("import"), file, QStringLiteral("--dir"), store, QStringLiteral("--yes")}).exitCode, 1);
        QCOMPARE(cli({QStringLiteral("import"), file, QStringLiteral("--dir"), store, QStringLiteral("--yes"), QStringLiteral("--set"), QStringLiteral("KEY=s3cret")}).exitCode, 0);

        const test::CliRun exported = cli({QStringLiteral("export"), QStringLiteral("--dir"), store});
        QCOMPARE(exported.exitCode, 0);
        // The stored value is s3cret, yet the export writes ${KEY} again, named after the
        // variable.
        QVERIFY2(exported.out.contains("\"KEY\": \"${KEY}\"") && !exported.out.contains("s3cret"), exported.out.constData());
        QVERIFY(cli({QStringLiteral("export"), QStringLiteral("--include-secrets"), QStringLiteral("--dir"), store}).out.contains("s3cret"));

        // Opening for writing only truncates the earlier JSON. The file then grows to 100 MiB, a
        // hundred times the 1024 KiB limit.
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(out.resize(100LL * 1024 * 1024)); // sparse: costs no disk
        out.close();
        const test::CliRun huge = cli({QStringLiteral("import"), file, QStringLiteral("--dir"), store, QStringLiteral("--yes")});
        QCOMPARE(huge.exitCode, 1);
        QVERIFY2(huge.err.contains("larger than"), huge.err.constData());
        // The failed import must leave the server stored before it in place.
        QVERIFY(cli({QStringLiteral("list"), QStringLiteral("--dir"), store}).out.startsWith("files\ton\tnpx"));
    }
};

// The class is declared in a source file, so the moc output has to be included here, after the
// declaration.
TESSARY_TEST_CLASS(McpImportTest)
#include "mcpimporttest.moc"
