// The app as a user starts it, twice: the built executable in real processes on a session bus of
// the test's own, over a store in a scratch home.

#include "support/coroutinetest.h"
#include "support/sessionbus.h"
#include "support/testmain.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace tessary::test;

namespace {

const QString appPath = QStringLiteral(TESSARY_BINARY_DIR "/src/desktop/tessary");

// A user's session in `home`: its data and settings there, the off-screen platform, the bus.
QProcessEnvironment userSession(const QString &home, const QString &busAddress)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("TESSARY_STORAGE_PASSPHRASE"), QStringLiteral("test passphrase"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(
        QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tessary.instance.info=true\ntessary.window.info=true"));
    if (busAddress.isEmpty())
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    else
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return env;
}

// The app started in a user's session, its standard error gathered as it comes; ended with the
// object if it still runs.
class RunningApp
{
public:
    explicit RunningApp(const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(appPath);
    }
    ~RunningApp()
    {
        if (m_process.state() != QProcess::NotRunning && !stop())
            m_process.kill();
        m_process.waitForFinished();
    }

    // Turns the event loop until `done` holds or the app has ended (one minute at most).
    bool waitFor(const std::function<bool()> &done)
    {
        return spinUntil([&] { return done() || !running(); }, std::chrono::seconds(60)) && done();
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    const QByteArray &log()
    {
        m_log += m_process.readAllStandardError();
        return m_log;
    }
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }
    // Ends it as the desktop does (SIGTERM); true when it ended in time.
    bool stop()
    {
        m_process.terminate();
        return m_process.waitForFinished(30000);
    }

private:
    QProcess m_process;
    QByteArray m_log;
};

// The store has been opened (and locked) in `home`: the start is past the single-instance check.
bool storeOpened(const QString &home)
{
    return !QDir(home + QStringLiteral("/data/Tessary/Tessary")).entryList(QDir::Files).isEmpty();
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void secondStartRaisesTheFirstWindow()
    {
        SessionBus bus;
        QVERIFY2(!bus.address().isEmpty(), "dbus-daemon did not start");
        QTemporaryDir home;
        const QProcessEnvironment env = userSession(home.path(), bus.address());

        RunningApp first(env);
        QVERIFY(first.waitFor([&] { return storeOpened(home.path()); }));
        QVERIFY(!first.log().contains("window raised"));

        RunningApp second(env);
        QVERIFY(spinUntil([&] { return !second.running(); }, std::chrono::seconds(60)));
        QVERIFY2(second.exitCode() == 0, second.log().constData());

        // The first one is still there and brought its window to the front.
        QVERIFY2(first.waitFor([&] { return first.log().contains("window raised"); }), first.log().constData());
        QVERIFY(first.log().contains("activation requested"));
        QVERIFY(first.stop());
        QCOMPARE(first.exitCode(), 0);
    }

    // Without a bus there is nobody to hand over to: the second start meets the store's lock.
    void withoutABusTheStoreLockStillGuards()
    {
        QTemporaryDir home;
        const QProcessEnvironment env = userSession(home.path(), QString());
        RunningApp first(env);
        QVERIFY(first.waitFor([&] { return storeOpened(home.path()); }));
        RunningApp second(env);
        QVERIFY(spinUntil([&] { return !second.running(); }, std::chrono::seconds(60)));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(first.running());
    }

    void answersWithoutDisplayBusOrStore_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("version") << "--version" << QByteArray("Tessary " TESSARY_VERSION "\n");
        QTest::newRow("short version") << "-v" << QByteArray("Tessary " TESSARY_VERSION "\n");
        QTest::newRow("help") << "--help" << QByteArray("--version");
    }

    void answersWithoutDisplayBusOrStore()
    {
        QFETCH(QString, argument);
        QFETCH(QByteArray, expected);
        QTemporaryDir home;
        QProcessEnvironment env = userSession(home.path(), QString());
        // No platform at all: creating the GUI application would fail.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("none-such"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(appPath, {argument});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray out = process.readAllStandardOutput();
        QVERIFY2(argument.contains("help") ? out.contains(expected) : out == expected, out.constData());
        QVERIFY(!QDir(home.path() + QStringLiteral("/data")).exists());
    }
};

TESSARY_TEST_CLASS(SingleInstanceTest)
#include "singleinstancetest.moc"
