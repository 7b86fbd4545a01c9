#include "base/json.h"
#include "support/coroutinetest.h"
#include "support/memorystatestore.h"
#include "support/testmain.h"
#include "ui/settings/mcpsettings.h"

#include <QSignalSpy>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;
using namespace tessary::test;

namespace {
QString everythingServer()
{
    return qEnvironmentVariable("TESSARY_SOURCE_DIR")
        + QStringLiteral("/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js,stdio");
}

// With no server configured, the first start publishes its notice and ends; the tests begin after.
void waitForTheFirstStart(mcp::McpController &controller)
{
    QSignalSpy states(&controller, &mcp::McpController::stateChanged);
    QVERIFY(spinUntil([&] { return states.size() >= 3 && !controller.state().isLoading; }));
}
} // namespace

class McpSettingsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void buildsTheServerEntry_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("expectedArgs");
        QTest::newRow("empty field: one empty argument") << "" << R"([""])";
        QTest::newRow("two") << "a,b" << R"(["a","b"])";
        QTest::newRow("spaces kept") << " a , b" << R"([" a "," b"])";
        QTest::newRow("empty between and after") << "a,,b," << R"(["a","","b",""])";
    }
    void buildsTheServerEntry()
    {
        QFETCH(QString, arguments);
        QFETCH(QString, expectedArgs);
        const Json entry = ui::McpSettings::serverEntry(QStringLiteral("npx"), arguments, {"Z", "A"}, {"1", "2"});
        const Json expected = Json::parse(R"({"command":"npx","args":)" + expectedArgs.toStdString()
                                          + R"(,"env":{"Z":"1","A":"2"}})");
        QCOMPARE(compactJson(entry), compactJson(expected)); // member order included
    }

    // Headers go with an HTTP URL only, in the order given.
    void headersOnlyForHttpUrls()
    {
        const QStringList names{"X-Key", "Authorization"};
        const QStringList values{"k", "Bearer t"};
        const Json http = ui::McpSettings::serverEntry(QStringLiteral("https://mcp.example/mcp"), QString(), {}, {}, names, values);
        QCOMPARE(compactJson(http["headers"]), QStringLiteral(R"({"X-Key":"k","Authorization":"Bearer t"})"));
        QVERIFY(!ui::McpSettings::serverEntry(QStringLiteral("npx"), QString(), {}, {}, names, values).contains("headers"));
        QVERIFY(!ui::McpSettings::serverEntry(QStringLiteral("https://mcp.example/mcp"), QString(), {}, {}, {}, {}).contains("headers"));
        QVERIFY(ui::McpSettings::isUsableHeader(QStringLiteral("X-Key"), QStringLiteral("a b")));
        QVERIFY(!ui::McpSettings::isUsableHeader(QStringLiteral("X Key"), QStringLiteral("a")));
        QVERIFY(!ui::McpSettings::isUsableHeader(QString(), QStringLiteral("a")));
        QVERIFY(!ui::McpSettings::isUsableHeader(QStringLiteral("X-Key"), QStringLiteral("a\nX-Evil: 1")));
    }

    // Adding a server sends the whole map: a server of the same name is replaced in its place and
    // every other stays; the rows list the running servers with their tools.
    void addingReplacesInPlaceAndKeepsTheOthers()
    {
        MemoryStateStore store;
        mcp::McpController controller(&store);
        ui::McpSettings settings(&controller);
        waitForTheFirstStart(controller);

        settings.addServer(QStringLiteral("alpha"), QStringLiteral("node"), everythingServer(), {}, {});
        QVERIFY(spinUntil([&] { return settings.rowCount() == 1 && !settings.isLoading(); }, std::chrono::seconds(60)));
        settings.addServer(QStringLiteral("beta"), QStringLiteral("node"), everythingServer(), {}, {});
        QVERIFY(spinUntil([&] { return settings.rowCount() == 2 && !settings.isLoading(); }, std::chrono::seconds(60)));
        settings.addServer(QStringLiteral("alpha"), QStringLiteral("node"), everythingServer(), {"LEVEL"}, {"3"});
        QVERIFY(spinUntil([&] { return controller.state().servers["alpha"]["env"].contains("LEVEL") && !settings.isLoading(); },
                          std::chrono::seconds(60)));

        const Json &servers = controller.state().servers;
        QCOMPARE(int(servers.size()), 2);
        QCOMPARE(toQString(servers.begin().key()), QStringLiteral("alpha"));
        QCOMPARE(compactJson(servers["alpha"]["env"]), QStringLiteral(R"({"LEVEL":"3"})"));
        QCOMPARE(settings.rowCount(), 2);
        QCOMPARE(settings.data(settings.index(0), ui::McpSettings::NameRole).toString(), QStringLiteral("alpha"));
        QVERIFY(settings.data(settings.index(1), ui::McpSettings::ToolCountRole).toInt() > 0);
        runTask(controller.close());
    }

    // A server that cannot start is not listed; each notice the controller publishes (the
    // server's failure, then that none started) is announced once.
    void announcesEachPublishedErrorOnce()
    {
        MemoryStateStore store;
        mcp::McpController controller(&store);
        ui::McpSettings settings(&controller);
        waitForTheFirstStart(controller);
        QSignalSpy errors(&settings, &ui::McpSettings::errorPublished);
        settings.addServer(QStringLiteral("broken"), QStringLiteral("/nonexistent/server"), QString(), {}, {});
        QVERIFY(spinUntil([&] { return errors.size() >= 2 && !settings.isLoading(); }, std::chrono::seconds(30)));
        QTest::qWait(50);
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[0][0].toString().startsWith(QLatin1String("broken: ")), qPrintable(errors[0][0].toString()));
        QCOMPARE(errors[1][0].toString(), QStringLiteral("No MCP client found"));
        QCOMPARE(settings.rowCount(), 0);
    }
};

TESSARY_TEST_CLASS(McpSettingsTest)
#include "mcpsettingstest.moc"
