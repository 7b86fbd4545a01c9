// tessary-cli store, run as the user runs it: import, dump, verify.

#include "storagetestutil.h"
#include "support/testmain.h"

#include "chat/conversationentries.h"
#include "mcp/peers.h"
#include "storage/passphrasesource.h"
#include "support/clirun.h"

#include "storage/taggedvalue.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

    // The import fails naming `error`, and no store is made, not even a lock file.
    static void importFails(const QTemporaryDir &temp, const QString &file, const QString &error)
    {
        const QString store = temp.filePath(QStringLiteral("store"));
        const Run run = cli({QStringLiteral("import"), file, QStringLiteral("--dir"), store});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(QString::fromUtf8(run.err).contains(error), run.err.constData());
        QVERIFY(!QFileInfo::exists(store));
    }

private Q_SLOTS:
    void importDumpVerify()
    {
        QTemporaryDir temp;
        const QString store = temp.filePath(QStringLiteral("store"));
        const QString input = temp.filePath(QStringLiteral("in.json"));
        writeBytes(input,
            R"({"ThemeController":{"ThemeMode":"dark"},"LlmController":{"llms":[],"n":[1,2],"whole":3.0,"half":0.5}})");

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
        QCOMPARE(dumped.dump(),
            std::string(
                R"({"LlmController":{"llms":[],"n":[1,2],"whole":3,"half":0.5},"ThemeController":{"ThemeMode":"light"}})"));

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

    // Without --show-secrets no credential of the settings is printed: the models' API keys,
    // the servers' header values and client secrets, and environment values whose names look
    // secret. Everything else prints as stored; with the flag, all of it does.
    void dumpHidesSettingsSecrets()
    {
        QTemporaryDir temp;
        const QString store = temp.filePath(QStringLiteral("store"));
        const QString input = temp.filePath(QStringLiteral("in.json"));
        writeBytes(input,
            R"({"LlmController":{"llms":[{"name":"m","provider":"openai","apiKey":"sk-llm-1"}],)"
            R"("llm":{"name":"m","provider":"openai","apiKey":"sk-llm-1"}},)"
            R"("McpController":{"MCPServers":{)"
            R"("web":{"command":"http://127.0.0.1:9/mcp","args":[],"env":{},)"
            R"("headers":{"Authorization":"Bearer hdr-2"},"oauth":{"clientId":"app","clientSecret":"cs-3"}},)"
            R"("tool":{"command":"tool","args":["--key-file","x"],"env":{"GITHUB_TOKEN":"env-4","LANG":"C.UTF-8"}}}}})");
        QCOMPARE(cli({QStringLiteral("import"), input, QStringLiteral("--dir"), store}).exitCode, 0);

        const Run hidden = cli({QStringLiteral("dump"), QStringLiteral("--dir"), store});
        QCOMPARE(hidden.exitCode, 0);
        for (const char *secret : {"sk-llm-1", "hdr-2", "cs-3", "env-4"})
            QVERIFY2(!hidden.out.contains(secret), secret);
        const Json dumped = Json::parse(hidden.out.toStdString());
        const Json &servers = dumped["McpController"]["MCPServers"];
        QVERIFY(
            servers["web"]["headers"]["Authorization"].get<std::string>().find("--show-secrets") != std::string::npos);
        QCOMPARE(servers["tool"]["env"]["LANG"].get<std::string>(), std::string("C.UTF-8"));
        QCOMPARE(servers["web"]["oauth"]["clientId"].get<std::string>(), std::string("app"));
        QCOMPARE(dumped["LlmController"]["llms"][0]["provider"].get<std::string>(), std::string("openai"));

        const Run shown
            = cli({QStringLiteral("dump"), QStringLiteral("--dir"), store, QStringLiteral("--show-secrets")});
        QCOMPARE(shown.exitCode, 0);
        for (const char *secret : {"sk-llm-1", "hdr-2", "cs-3", "env-4"})
            QVERIFY2(shown.out.contains(secret), secret);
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
        // Integers of any size outside ±2^53, however the parser would have read them.
        QTest::newRow("2^64") << QByteArray(R"({"LlmController":{"n":18446744073709551616}})")
                              << "LlmController.n: the integer 18446744073709551616 cannot be stored exactly";
        QTest::newRow("-2^64 - 1 in a list") << QByteArray(R"({"k":[1,-18446744073709551617]})")
                                             << "k[1]: the integer -18446744073709551617 cannot be stored exactly";
        QTest::newRow("an integer of 400 digits")
            << QByteArray("{\"k\":1" + QByteArray(400, '0') + "}") << "number overflow parsing '1000";
        QTest::newRow("2^63 (read as unsigned)") << QByteArray(R"({"k":9223372036854775808})")
                                                 << "k: the integer 9223372036854775808 cannot be stored exactly";
        QTest::newRow("1e400") << QByteArray(R"({"k":{"a":[0,{"b":1e400}]}})") << "number overflow parsing '1e400'";
        QTest::newRow("-1e400") << QByteArray(R"({"k":-1e400})") << "number overflow parsing '-1e400'";
        QTest::newRow("1e-400") << QByteArray(R"({"k":1e-400})") << "k: the number 1e-400 is too small to be stored";
        QTest::newRow("1e300 as a grant's time")
            << QByteArray(R"({"ToolAccess":{"grants":[{"server":"s","tool":"t","serverIdentity":"i","scope":"always",)"
                          R"("grantedAt":1e300}],"rules":[]}})")
            << R"(ToolAccess: tool access: "grantedAt" is not a time)";
        // Duplicate keys are refused, not last-wins.
        QTest::newRow("duplicate entry") << QByteArray(
            R"({"ThemeController":{"ThemeMode":"dark"},"ThemeController":1})")
                                         << "ThemeController: the key appears twice in one object";
        QTest::newRow("duplicate key deep inside") << QByteArray(
            R"({"ConversationController":{"ConversationStateAll":[{"id":"x"},{"id":"y","role":"user","id":"z"}]}})")
                                                   << "ConversationController.ConversationStateAll[1].id: the key "
                                                      "appears twice in one object";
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
        importFails(temp, file, error);
    }

    // Numbers the store holds exactly pass, at the very edges.
    void importKeepsEveryExactNumber()
    {
        QTemporaryDir temp;
        const QString input = temp.filePath(QStringLiteral("in.json"));
        writeBytes(input, R"({"k":[9007199254740992,-9007199254740992,1e300,-1.5e-300,4.9e-324,0e-500,0]})");
        const QString store = temp.filePath(QStringLiteral("store"));
        Run run = cli({QStringLiteral("import"), input, QStringLiteral("--dir"), store});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        run = cli({QStringLiteral("dump"), QStringLiteral("--dir"), store});
        QCOMPARE(Json::parse(run.out.toStdString())["k"].dump(),
            std::string("[9007199254740992,-9007199254740992,1e+300,-1.5e-300,5e-324,0,0]"));
    }

    // A file past the stated size is refused before it is read: this one is a sparse file of
    // zeros, which reading would refuse for other reasons and only after 256 MiB.
    void importRefusesAFileTooLarge()
    {
        QTemporaryDir temp;
        const QString file = temp.filePath(QStringLiteral("in.json"));
        QFile sparse(file);
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.resize((qint64(256) << 20) + 1));
        sparse.close();
        importFails(temp, file, QStringLiteral("is larger than 256 MiB; nothing was imported"));
    }

    // Commands that only look change nothing, not even on a damaged store or one whose last
    // append was cut short: no repair, no copy aside, no lock file.
    void readOnlyCommandsChangeNothing_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("cutShort"); // else: a flipped bit in a middle frame
        QTest::addColumn<int>("exitCode");
        const QStringList access{QStringLiteral("access"), QStringLiteral("list")};
        const QStringList verify{QStringLiteral("store"), QStringLiteral("verify")};
        const QStringList dump{QStringLiteral("store"), QStringLiteral("dump")};
        QTest::newRow("access list, damaged") << access << false << 0;
        QTest::newRow("access list, cut short") << access << true << 0;
        QTest::newRow("store verify, damaged") << verify << false << 1;
        QTest::newRow("store dump, cut short") << dump << true << 0;
    }

    void readOnlyCommandsChangeNothing()
    {
        QFETCH(QStringList, command);
        QFETCH(bool, cutShort);
        QFETCH(int, exitCode);
        QTemporaryDir temp;
        const QString data = StoreFiles::dataPath(temp.path());
        {
            auto storage = openStore(temp.path(), QStringLiteral("cli-pass"));
            for (int i = 0; i < 5; ++i)
                put(*storage, QStringLiteral("k%1").arg(i), Json(std::string(200, char('a' + i))));
        }
        QFile::remove(StoreFiles::lockPath(temp.path()));
        QByteArray bytes = readBytes(data);
        if (cutShort)
            bytes.chop(7);
        else
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
        writeBytes(data, bytes);
        const QStringList files = QDir(temp.path()).entryList(QDir::Files | QDir::Hidden);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSARY_STORAGE_PASSPHRASE"), QStringLiteral("cli-pass"));
        const Run run = runCli(command + QStringList{QStringLiteral("--dir"), temp.path()}, environment);
        QVERIFY2(run.exitCode == exitCode, run.err.constData());
        QCOMPARE(readBytes(data), bytes);
        QCOMPARE(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden), files);
    }

    // A reader beside a writer sees whole frames: while an append holds the data file's lock,
    // verify waits for it and then finds the new frame whole, never a false damage.
    void verifyBesideAnAppendSeesWholeFrames()
    {
        QTemporaryDir temp;
        const QString data = StoreFiles::dataPath(temp.path());
        {
            auto storage = openStore(temp.path(), QStringLiteral("cli-pass"));
            put(*storage, QStringLiteral("k"), Json("before"));
        }
        const StorageCipher cipher = StorageCipher::fromPassphrase(QStringLiteral("cli-pass"));
        const QByteArray frame = buildFrame(FrameKey(QStringLiteral("k")),
            cipher.encrypt(encodeTaggedValue(Json(std::string(100000, 'x')))), cipher.keyChecksum());
        const int fd = ::open(QFile::encodeName(data).constData(), O_RDWR | O_APPEND);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX), 0); // as an append does
        QCOMPARE(::write(fd, frame.constData(), size_t(frame.size() / 2)), frame.size() / 2);

        QProcess verify;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSARY_STORAGE_PASSPHRASE"), QStringLiteral("cli-pass"));
        verify.setProcessEnvironment(environment);
        verify.start(QStringLiteral(TESSARY_BINARY_DIR "/src/cli/tessary-cli"),
            {QStringLiteral("store"), QStringLiteral("verify"), QStringLiteral("--dir"), temp.path()});
        QVERIFY(verify.waitForStarted());
        // The reader is at its lock by now, or reads after the append is whole: either way it
        // must not see half a frame.
        QTest::qWait(300);
        const qint64 rest = frame.size() - frame.size() / 2;
        QCOMPARE(::write(fd, frame.constData() + frame.size() / 2, size_t(rest)), rest);
        ::flock(fd, LOCK_UN);
        ::close(fd);
        QVERIFY(verify.waitForFinished(30000));
        const QByteArray out = verify.readAllStandardOutput();
        QVERIFY2(verify.exitCode() == 0, out.constData());
        QVERIFY2(out.contains("frames: 2\nlive entries: 1\ndeleted entries: 1\nok\n"), out.constData());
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
        const Run run
            = cli({QStringLiteral("import"), input, QStringLiteral("--dir"), temp.filePath(QStringLiteral("store"))});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.err.contains("does not hold a JSON object"));
        QVERIFY(!QFileInfo::exists(StoreFiles::dataPath(temp.filePath(QStringLiteral("store")))));
    }
};

TESSARY_TEST_CLASS(StoreCommandTest)
#include "storecommandtest.moc"
