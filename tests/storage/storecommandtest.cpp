// tessary-cli store, run as the user runs it: import, dump, verify.

#include "storagetestutil.h"
#include "support/testmain.h"

#include "chat/conversationentries.h"
#include "mcp/peers.h"
#include "storage/passphrasesource.h"
#include "support/clirun.h"

#include <QDir>

#include <QProcess>
#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;

namespace {
using Run = CliRun;

Run cli(const QStringList &arguments, const QString &passphrase = QStringLiteral("cli-pass"))
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TESSARY_STORAGE_PASSPHRASE"), passphrase);
    return runCli(QStringList{QStringLiteral("store")} + arguments, environment);
}
} // namespace

class StoreCommandTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void importDumpVerify()
    {
        QTemporaryDir temp;
        const QString store = temp.filePath(QStringLiteral("store"));
        const QString input = temp.filePath(QStringLiteral("in.json"));
        writeBytes(input, R"({"ThemeController":{"ThemeMode":"dark"},"LlmController":{"llms":[],"n":[1,2],"whole":3.0,"half":0.5}})");

        Run run = cli({QStringLiteral("import"), input, QStringLiteral("--dir"), store});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.contains("imported 2 entries"));

        // The store the command wrote is the app's format: it opens here under the same passphrase.
        {
            auto storage = openStore(store, QStringLiteral("cli-pass"));
            QCOMPARE(storage->read(QStringLiteral("ThemeController"))->dump(), std::string(R"({"ThemeMode":"dark"})"));
            put(*storage, QStringLiteral("ThemeController"), Json::parse(R"({"ThemeMode":"light"})"));
        }

        run = cli({QStringLiteral("dump"), QStringLiteral("--dir"), store});
        QCOMPARE(run.exitCode, 0);
        const Json dumped = Json::parse(run.out.toStdString());
        // Doubles that hold integers print as integers.
        QCOMPARE(dumped.dump(), std::string(R"({"LlmController":{"llms":[],"n":[1,2],"whole":3,"half":0.5},"ThemeController":{"ThemeMode":"light"}})"));

        run = cli({QStringLiteral("verify"), QStringLiteral("--dir"), store});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.contains("frames: 3\nlive entries: 2\ndeleted entries: 1\n"));

        const qint64 size = QFileInfo(StoreFiles::dataPath(store)).size();
        QFile data(StoreFiles::dataPath(store));
        QVERIFY(data.open(QIODevice::Append));
        data.write("\x30\x00\x00\x00garbage", 11);
        data.close();
        run = cli({QStringLiteral("verify"), QStringLiteral("--dir"), store});
        QCOMPARE(run.exitCode, 1);
        const QByteArray range = "damaged bytes " + QByteArray::number(size) + "-" + QByteArray::number(size + 11);
        QVERIFY2(run.out.contains(range), run.out.constData());
        QCOMPARE(QFileInfo(StoreFiles::dataPath(store)).size(), size + 11); // verify repairs nothing
        run = cli({QStringLiteral("dump"), QStringLiteral("--dir"), store});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.err.contains(range), run.err.constData());
    }

    // Under another passphrase every command fails with what to do, and the files stay as they
    // were, byte for byte.
    void wrongPassphraseChangesNothing()
    {
        QTemporaryDir temp;
        const QString store = temp.filePath(QStringLiteral("store"));
        const QString input = temp.filePath(QStringLiteral("in.json"));
        writeBytes(input, R"({"ThemeController":{"ThemeMode":"dark"}})");
        QCOMPARE(cli({QStringLiteral("import"), input, QStringLiteral("--dir"), store}).exitCode, 0);
        const QByteArray before = readBytes(StoreFiles::dataPath(store));
        const QStringList files = QDir(store).entryList(QDir::Files);
        for (const QStringList &arguments : {QStringList{QStringLiteral("dump")}, QStringList{QStringLiteral("verify")},
                 QStringList{QStringLiteral("import"), input}}) {
            const Run run = cli(arguments + QStringList{QStringLiteral("--dir"), store}, QStringLiteral("another"));
            QVERIFY2(run.exitCode != 0, qPrintable(arguments.first()));
            QVERIFY2(run.err.contains(PassphraseAdvice), run.err.constData());
            QCOMPARE(readBytes(StoreFiles::dataPath(store)), before);
            QCOMPARE(QDir(store).entryList(QDir::Files), files);
        }
    }

    // The whole file is checked before anything is written; the error names where.
    void importIsAllOrNothing_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("error");
        QByteArray deep = R"({"ThemeController":)" + QByteArray(90000, '[') + QByteArray(90000, ']') + "}";
        QTest::newRow("deep nesting") << deep << "nested deeper than 512 levels";
        QTest::newRow("message that does not convert") << QByteArray(
            R"({"ThemeController":{"ThemeMode":"dark"},"ConversationController":{"ConversationStateAll":[{},{},{},)"
            R"({"id":"4","metadata":"text"}]}})")
                                                       << "ConversationController.ConversationStateAll[3]: "
                                                          "ChatMessage.metadata";
        QTest::newRow("integer one above 2^53")
            << QByteArray(
                   R"({"ThemeController":{"ThemeMode":"dark"},"LlmController":{"llms":[{"n":9007199254740993}]}})")
            << "LlmController.llms[0].n: the integer 9007199254740993 cannot be stored exactly";
        QTest::newRow("integer three above 2^53")
            << QByteArray(R"({"LlmController":{"n":-9007199254740995}})")
            << "LlmController.n: the integer -9007199254740995 cannot be stored exactly";
        QTest::newRow("key too long") << QByteArray("{\"" + QByteArray(256, 'k') + "\":1}") << "longer than 255 bytes";
        QTest::newRow("invalid UTF-8") << QByteArray("{\"ThemeController\":\"\xff\xfe\"}") << "in.json:";
    }

    void importIsAllOrNothing()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, error);
        QTemporaryDir temp;
        const QString file = temp.filePath(QStringLiteral("in.json"));
        writeBytes(file, input);
        const QString store = temp.filePath(QStringLiteral("store"));
        const Run run = cli({QStringLiteral("import"), file, QStringLiteral("--dir"), store});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(QString::fromUtf8(run.err).contains(error), run.err.constData());
        QVERIFY(!QFileInfo::exists(store)); // no store, no lock left behind
    }

    // An export of the earlier one-entry conversation layout is converted on import, and a dump
    // of the result imports again as it is.
    void importConvertsTheSingleConversationEntry()
    {
        QTemporaryDir temp;
        const QString input = temp.filePath(QStringLiteral("in.json"));
        writeBytes(input,
            R"({"ConversationController":{"ConversationStateConversations":[{"_id":"c","title":"T","createdAt":null,"updatedAt":null}],)"
            R"("ConversationStateAll":[{"id":"1","conversation":"c","role":"user","content":"hi"},)"
            R"({"id":"2","conversation":"c","role":"assistant","content":"hello"}]}})");
        const QString store = temp.filePath(QStringLiteral("store"));
        QCOMPARE(cli({QStringLiteral("import"), input, QStringLiteral("--dir"), store}).exitCode, 0);
        Run run = cli({QStringLiteral("dump"), QStringLiteral("--dir"), store});
        QCOMPARE(run.exitCode, 0);
        const Json dumped = Json::parse(run.out.toStdString());
        QVERIFY(!dumped.contains("ConversationController"));
        QCOMPARE(dumped["ConversationController.message.1"]["content"].get<std::string>(), std::string("hello"));
        QCOMPARE(dumped["ConversationController.conversations"]["ConversationStateConversations"][0]["title"]
                     .get<std::string>(),
            std::string("T"));

        writeBytes(input, run.out);
        const QString copy = temp.filePath(QStringLiteral("copy"));
        QCOMPARE(cli({QStringLiteral("import"), input, QStringLiteral("--dir"), copy}).exitCode, 0);
        QVERIFY(Json::parse(cli({QStringLiteral("dump"), QStringLiteral("--dir"), copy}).out.toStdString()) == dumped);
    }

    // A stored text that is not valid UTF-8 is shown with U+FFFD and named; dump never aborts.
    void invalidUtf8IsShownAndReported()
    {
        QTemporaryDir temp;
        {
            auto storage = openStore(temp.path(), QStringLiteral("cli-pass"));
            put(*storage, QStringLiteral("ThemeController"), Json::object({{"ThemeMode", std::string("da\xffrk")}}));
        }
        Run run = cli({QStringLiteral("dump"), QStringLiteral("--dir"), temp.path()});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains("da\xef\xbf\xbdrk"), run.out.constData());
        QVERIFY2(run.err.contains("ThemeController.ThemeMode is not valid UTF-8"), run.err.constData());
        run = cli({QStringLiteral("verify"), QStringLiteral("--dir"), temp.path()});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.contains("not valid UTF-8: ThemeController.ThemeMode"));
    }

    // The passphrase setting never reaches a child: an MCP server started by tessary-cli prints
    // its whole environment without it.
    void passphraseSettingNeverReachesAChild()
    {
        TESSARY_REQUIRE_PEERS();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSARY_STORAGE_PASSPHRASE"), QStringLiteral("never-shown-3f9a"));
        const Run run = runCli({QStringLiteral("mcp"), QStringLiteral("call"), QStringLiteral("--command"),
                                   QStringLiteral("node"), QStringLiteral("--arg"), everythingScript(),
                                   QStringLiteral("--arg"), QStringLiteral("stdio"), QStringLiteral("get-env")},
            environment);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY2(run.out.contains("PATH"), run.out.constData()); // the server did print its environment
        QVERIFY(!run.out.contains("never-shown-3f9a"));
        QVERIFY(!run.out.contains("TESSARY_STORAGE_PASSPHRASE"));
    }

    void importRefusesWhatIsNotAnObject()
    {
        QTemporaryDir temp;
        const QString input = temp.filePath(QStringLiteral("in.json"));
        writeBytes(input, "[1,2]");
        const Run run = cli({QStringLiteral("import"), input, QStringLiteral("--dir"), temp.filePath(QStringLiteral("store"))});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.err.contains("does not hold a JSON object"));
        QVERIFY(!QFileInfo::exists(StoreFiles::dataPath(temp.filePath(QStringLiteral("store")))));
    }
};

TESSARY_TEST_CLASS(StoreCommandTest)
#include "storecommandtest.moc"
