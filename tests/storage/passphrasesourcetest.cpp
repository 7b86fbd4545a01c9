#include "storage/passphrasesource.h"
#include "storagetestutil.h"
#include "support/testmain.h"

#include "base/errors.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace tessary;
using namespace tessary::test;

namespace {
int modeOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

PassphraseOptions optionsIn(const QString &directory, bool keychain)
{
    PassphraseOptions options;
    options.keyFileDirectory = directory;
    options.useKeychain = keychain;
    options.keychainTimeout = std::chrono::seconds(5);
    options.keychainService = QStringLiteral("Tessary-test");
    options.setting.reset();
    return options;
}
} // namespace

class PassphraseSourceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Tests never reach a desktop keychain, even on a machine that has one: the keychain is
    // pointed at a session bus that does not exist, so its path must fail over.
    void initTestCase() { qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessary-test-bus"); }

    void theSettingComesFirst()
    {
        QTemporaryDir temp;
        PassphraseOptions options = optionsIn(temp.path(), true);
        options.setting = QStringLiteral("from the setting");
        const ResolvedPassphrase resolved = runTask(resolveStoragePassphrase(options));
        QCOMPARE(resolved.passphrase, QStringLiteral("from the setting"));
        QCOMPARE(resolved.origin, PassphraseOrigin::Setting);
        QVERIFY(QDir(temp.path()).isEmpty()); // no key file, no keychain entry
    }

    // This machine has no keychain service: the keychain is asked, fails (or times out), and a
    // key file readable only by the user takes over; the next start finds the same passphrase.
    void unreachableKeychainFallsBackToAKeyFile()
    {
        QTemporaryDir temp;
        QElapsedTimer timer;
        timer.start();
        const ResolvedPassphrase first = runTask(resolveStoragePassphrase(optionsIn(temp.path(), true)));
        QVERIFY2(timer.elapsed() < 8000, "the keychain failover must be bounded by its timeout");
        QCOMPARE(first.origin, PassphraseOrigin::KeyFile);
        QVERIFY(!first.keychainProblem.isEmpty());
        const QString keyFile = temp.filePath(QLatin1String(KeyFileName));
        QCOMPARE(first.keyFilePath, keyFile);
        QCOMPARE(modeOf(keyFile), 0600);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(first.passphrase).hasMatch());

        const ResolvedPassphrase second = runTask(resolveStoragePassphrase(optionsIn(temp.path(), true)));
        QCOMPARE(second.passphrase, first.passphrase);
        QCOMPARE(second.origin, PassphraseOrigin::KeyFile);
    }

    void eachInstallationGetsItsOwnPassphrase()
    {
        QTemporaryDir a;
        QTemporaryDir b;
        const auto first = runTask(resolveStoragePassphrase(optionsIn(a.path(), false)));
        const auto second = runTask(resolveStoragePassphrase(optionsIn(b.path(), false)));
        QVERIFY(first.passphrase != second.passphrase);
    }

    void aKeyFileOthersCanReadIsTightened()
    {
        QTemporaryDir temp;
        const QString keyFile = temp.filePath(QLatin1String(KeyFileName));
        writeBytes(keyFile, "my-own-passphrase\n");
        QVERIFY(::chmod(QFile::encodeName(keyFile).constData(), 0644) == 0);
        const auto resolved = runTask(resolveStoragePassphrase(optionsIn(temp.path(), false)));
        QCOMPARE(resolved.passphrase, QStringLiteral("my-own-passphrase"));
        QCOMPARE(modeOf(keyFile), 0600);
    }

    void anEmptyKeyFileIsAnError()
    {
        QTemporaryDir temp;
        writeBytes(temp.filePath(QLatin1String(KeyFileName)), "\n");
        QVERIFY_THROWS_EXCEPTION(GeneralError, runTask(resolveStoragePassphrase(optionsIn(temp.path(), false))));
    }
};

TESSARY_TEST_CLASS(PassphraseSourceTest)
#include "passphrasesourcetest.moc"
