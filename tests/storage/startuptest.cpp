#include "storage/startup.h"
#include "storage/storefiles.h"
#include "support/coroutinetest.h"
#include "support/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tessary;
using namespace tessary::test;

namespace {
StartupOptions optionsFor(const QTemporaryDir &temp, std::optional<QString> passphrase = QStringLiteral("pass"))
{
    StartupOptions options;
    options.storageDirectory = temp.filePath(QStringLiteral("data"));
    options.legacyDirectory = temp.filePath(QStringLiteral("tmp"));
    options.passphrase = std::move(passphrase);
    options.passphraseOptions.setting.reset();
    options.passphraseOptions.keychainTimeout = std::chrono::seconds(5);
    options.passphraseOptions.keychainService = QStringLiteral("Tessary-test");
    return options;
}

void seedStore(const QString &directory, const QString &passphrase, const QString &key, const Json &value)
{
    auto storage = StateStorage::open(directory, StorageCipher::fromPassphrase(passphrase));
    runTask(storage->write(key, value));
}
} // namespace

class StartupTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Tests never reach a desktop keychain, even on a machine that has one: the keychain is
    // pointed at a session bus that does not exist, so its path must fail over.
    void initTestCase() { qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessary-test-bus"); }

    void opensTheStoreForThePersistedControllers()
    {
        QTemporaryDir temp;
        {
            StartedStore started = runTask(prepareStore(optionsFor(temp)));
            QVERIFY(started.storage->isOpen());
            QVERIFY(started.notices.isEmpty());
            runTask(started.storage->write(QStringLiteral("ThemeController"), Json::parse(R"({"ThemeMode":"dark"})")));
        }
        StartedStore again = runTask(prepareStore(optionsFor(temp)));
        QCOMPARE(
            again.storage->read(QStringLiteral("ThemeController"))->dump(), std::string(R"({"ThemeMode":"dark"})"));
        finishPendingWrites(*again.storage);
    }

    // Read-only, a store is opened beside the app that holds it, and a missing one is not made.
    void readOnlyOpensBesideTheAppAndMakesNothing()
    {
        QTemporaryDir temp;
        StartupOptions options = optionsFor(temp);
        options.access = StoreAccess::ReadOnly;
        try {
            runTask(openStateStore(options));
            QFAIL("a missing store was opened");
        } catch (const GeneralError &error) {
            QVERIFY2(error.message().contains(QLatin1String("there is no store")), qPrintable(error.message()));
        }
        QVERIFY(!QFileInfo::exists(options.storageDirectory));

        auto app = StateStorage::open(options.storageDirectory, StorageCipher::fromPassphrase(QStringLiteral("pass")));
        runTask(app->write(QStringLiteral("k"), Json("v")));
        StartedStore reader = runTask(openStateStore(options));
        QVERIFY(reader.storage->isReadOnly());
        QCOMPARE(reader.storage->read(QStringLiteral("k"))->get<std::string>(), std::string("v"));
        QVERIFY_THROWS_EXCEPTION(BadStateError, runTask(reader.storage->write(QStringLiteral("k"), Json("w"))));
        QCOMPARE(app->read(QStringLiteral("k"))->get<std::string>(), std::string("v"));
    }

    void passphraseFromTheSettingOrAKeyFile()
    {
        QTemporaryDir temp;
        StartupOptions options = optionsFor(temp, std::nullopt);
        options.passphraseOptions.setting = QStringLiteral("from-env");
        {
            StartedStore started = runTask(prepareStore(options));
            QCOMPARE(started.passphraseOrigin, PassphraseOrigin::Setting);
            runTask(started.storage->write(QStringLiteral("k"), Json("v")));
        }
        // The same store opens under the same setting through a handed-in passphrase.
        StartedStore same = runTask(prepareStore(optionsFor(temp, QStringLiteral("from-env"))));
        QVERIFY(same.storage->read(QStringLiteral("k")));
        same.storage.reset();

        // Without the setting and without a reachable keychain: a key file in the data
        // directory, within the keychain's time limit.
        QTemporaryDir other;
        QElapsedTimer timer;
        timer.start();
        StartedStore started = runTask(prepareStore(optionsFor(other, std::nullopt)));
        QVERIFY(timer.elapsed() < 8000);
        QCOMPARE(started.passphraseOrigin, PassphraseOrigin::KeyFile);
        QVERIFY(QFileInfo::exists(other.filePath(QStringLiteral("data/tessary.key"))));
        // The directory made for the store and its key is the user's alone.
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(int(QFileInfo(other.filePath(QStringLiteral("data"))).permissions() & others), 0);
    }

    void recoverableFailuresRaiseTheStartupError_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("storage directory is a file") << "file";
        QTest::newRow("store held by another opener") << "locked";
        QTest::newRow("empty key file") << "keyfile";
    }
    void recoverableFailuresRaiseTheStartupError()
    {
        QFETCH(QString, failure);
        QTemporaryDir temp;
        StartupOptions options = optionsFor(temp);
        std::unique_ptr<StateStorage> holder;
        if (failure == QLatin1String("file")) {
            QFile file(options.storageDirectory);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (failure == QLatin1String("locked")) {
            holder
                = StateStorage::open(options.storageDirectory, StorageCipher::fromPassphrase(QStringLiteral("pass")));
        } else {
            QVERIFY(QDir().mkpath(options.storageDirectory));
            QFile file(options.storageDirectory + QStringLiteral("/tessary.key"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            options.passphrase.reset();
            options.passphraseOptions.useKeychain = false;
        }
        try {
            runTask(prepareStore(options));
            QFAIL("the start-up did not fail");
        } catch (const StartupError &error) {
            QCOMPARE(error.message(), QStringLiteral("There was an error while starting the application"));
            QVERIFY(!error.cause().isEmpty());
        }
    }

    void aStoreInTheTemporaryDirectoryMovesOnce()
    {
        QTemporaryDir temp;
        const StartupOptions options = optionsFor(temp);
        seedStore(options.legacyDirectory, QStringLiteral("pass"), QStringLiteral("ConversationController"),
            Json::parse(R"({"a":1})"));
        const QByteArray legacyBytes = [&] {
            QFile f(StoreFiles::dataPath(options.legacyDirectory));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        {
            StartedStore started = runTask(prepareStore(options));
            QCOMPARE(started.movedTo, StoreFiles::dataPath(options.storageDirectory));
            QCOMPARE(
                started.storage->read(QStringLiteral("ConversationController"))->dump(), std::string(R"({"a":1})"));
            QVERIFY(!QFileInfo::exists(StoreFiles::dataPath(options.legacyDirectory)));
        }
        // A store that appears there later never replaces the one in the new place.
        seedStore(options.legacyDirectory, QStringLiteral("pass"), QStringLiteral("other"), Json(true));
        StartedStore again = runTask(prepareStore(options));
        QVERIFY(again.movedTo.isEmpty());
        QVERIFY(!again.storage->read(QStringLiteral("other")));
        QVERIFY(again.storage->read(QStringLiteral("ConversationController")));
        QVERIFY(QFileInfo::exists(StoreFiles::dataPath(options.legacyDirectory)));
        QVERIFY(!legacyBytes.isEmpty());
    }

    // A wrong passphrase, or a keychain that cannot give the passphrase of an existing store:
    // the start-up fails with what to do, and not a file is renamed, written or created.
    void noPassphraseForTheStoreChangesNothing_data()
    {
        QTest::addColumn<bool>("wrongPassphrase");
        QTest::newRow("wrong passphrase") << true;
        QTest::newRow("keychain cannot answer") << false;
    }

    void noPassphraseForTheStoreChangesNothing()
    {
        QFETCH(bool, wrongPassphrase);
        QTemporaryDir temp;
        StartupOptions options = optionsFor(temp, QStringLiteral("another passphrase"));
        if (!wrongPassphrase)
            options.passphrase.reset(); // the keychain is asked, and fails here
        seedStore(options.storageDirectory, QStringLiteral("pass"), QStringLiteral("LlmController"),
            Json::parse(R"({"llms":[]})"));
        const QString data = StoreFiles::dataPath(options.storageDirectory);
        QFile file(data);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        const QStringList files = QDir(options.storageDirectory).entryList(QDir::Files);
        try {
            runTask(prepareStore(options));
            QFAIL("the start-up went on without the store's passphrase");
        } catch (const StartupError &error) {
            QVERIFY2(error.cause().contains(QLatin1String(PassphraseAdvice)), qPrintable(error.cause()));
        }
        QCOMPARE(QDir(options.storageDirectory).entryList(QDir::Files), files);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QVERIFY(!QFileInfo::exists(QDir(options.storageDirectory).filePath(QLatin1String(KeyFileName))));
    }

    // The temporary-files directory is shared: a store there that is a link, or whose lock
    // another process holds, stays where it is and the start-up goes on with a notice.
    void foreignOrHeldLegacyStoreIsNotMoved_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("data file is a link") << true;
        QTest::newRow("lock held elsewhere") << false;
    }

    void foreignOrHeldLegacyStoreIsNotMoved()
    {
        QFETCH(bool, link);
        QTemporaryDir temp;
        const StartupOptions options = optionsFor(temp);
        const QString legacyData = StoreFiles::dataPath(options.legacyDirectory);
        int held = -1;
        if (link) {
            seedStore(temp.filePath(QStringLiteral("elsewhere")), QStringLiteral("pass"), QStringLiteral("x"), Json(1));
            QVERIFY(QDir().mkpath(options.legacyDirectory));
            QVERIFY(QFile::link(StoreFiles::dataPath(temp.filePath(QStringLiteral("elsewhere"))), legacyData));
        } else {
            seedStore(options.legacyDirectory, QStringLiteral("pass"), QStringLiteral("x"), Json(1));
            held = ::open(QFile::encodeName(StoreFiles::lockPath(options.legacyDirectory)).constData(), O_RDWR);
            QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
        }
        StartedStore started = runTask(prepareStore(options));
        if (held >= 0)
            ::close(held);
        QVERIFY(started.movedTo.isEmpty());
        QCOMPARE(started.notices.size(), 1);
        QVERIFY2(started.notices.first().contains(
                     link ? QLatin1String("is a link") : QLatin1String("open in another process")),
            qPrintable(started.notices.first()));
        QVERIFY(!started.storage->read(QStringLiteral("x")));
        QVERIFY(QFileInfo(legacyData).isSymLink() == link && QFileInfo::exists(legacyData));
    }
};

TESSARY_TEST_CLASS(StartupTest)
#include "startuptest.moc"
