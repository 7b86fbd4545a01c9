/*
 * Checks that ThemeController restores the theme mode from its store, writes changes back and
 * copes with bad entries and failing writes. Creating a controller reads the "ThemeController"
 * entry and, if that can be read, writes the resulting state back at once; SetTheme then changes
 * the state, signals and writes. Write counts in these tests therefore include the one at
 * creation. A store has to be filled before its controller is created and has to outlive it.
 * MemoryStateStore records the written keys in order, and the restart test uses the real
 * StateStorage.
 */
#include "preferences/themecontroller.h"
#include "storage/statestorage.h"
#include "support/coroutinetest.h"
#include "support/memorystatestore.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tessary;
using namespace tessary::test;

// QTest keeps column values through Qt's meta-type system, which this makes ThemeMode known to.
// The macro must stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(tessary::ThemeMode)

class ThemeControllerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void restoresTheStoredMode_data()
    {
        QTest::addColumn<QString>("entry"); // empty: no entry
        QTest::addColumn<ThemeMode>("mode");
        QTest::newRow("no entry") << QString() << ThemeMode::System;
        QTest::newRow("dark") << R"({"ThemeMode":"dark"})" << ThemeMode::Dark;
        QTest::newRow("light") << R"({"ThemeMode":"light"})" << ThemeMode::Light;
        QTest::newRow("system") << R"({"ThemeMode":"system"})" << ThemeMode::System;
        // Mode names are case-sensitive, and a value that is not a known name falls back to system
        // without an error.
        QTest::newRow("capitalised") << R"({"ThemeMode":"Dark"})" << ThemeMode::System;
        QTest::newRow("unknown text") << R"({"ThemeMode":"sepia"})" << ThemeMode::System;
        QTest::newRow("missing key") << R"({})" << ThemeMode::System;
        QTest::newRow("null") << R"({"ThemeMode":null})" << ThemeMode::System;
        QTest::newRow("number") << R"({"ThemeMode":1})" << ThemeMode::System;
    }
    void restoresTheStoredMode()
    {
        QFETCH(QString, entry);
        QFETCH(ThemeMode, mode);
        MemoryStateStore store;
        // Has to come before the controller is created, as that is when the entry is read.
        if (!entry.isEmpty())
            store.entries.insert(QStringLiteral("ThemeController"), Json::parse(entry.toStdString()));
        int errors = 0;
        ThemeController controller(&store);
        controller.setErrorHook([&](std::exception_ptr) { ++errors; });
        QCOMPARE(controller.state(), mode);
        QCOMPARE(errors, 0);
        // The state at the end of creation is written back at once, in its own shape.
        QCOMPARE(store.writtenKeys, QStringList{"ThemeController"});
        // Fallback rows are overwritten too: after "sepia" the store holds what themeModeToJson
        // gives for System.
        QCOMPARE(store.entries.value(QStringLiteral("ThemeController")).dump(), themeModeToJson(mode).dump());
    }

    void setThemeIsWrittenOnEveryChange()
    {
        MemoryStateStore store;
        ThemeController controller(&store);
        QSignalSpy changes(&controller, &ThemeController::stateChanged);
        controller.send(SetTheme{ThemeMode::Dark});
        controller.send(SetTheme{ThemeMode::Dark}); // equal state: not emitted, not written
        controller.send(SetTheme{ThemeMode::Light});
        QCOMPARE(changes.count(), 2);
        QCOMPARE(controller.state(), ThemeMode::Light);
        // One write at creation and one for each of the two real changes; the repeated dark adds
        // none.
        QCOMPARE(store.writtenKeys.size(), 3);
        QCOMPARE(store.entries.value(QStringLiteral("ThemeController")).dump(), std::string(R"({"ThemeMode":"light"})"));
        QCOMPARE(SetTheme{ThemeMode::Dark}.toString(), QStringLiteral("SetTheme { themeMode: dark }"));
    }

    // After SetTheme dark, a restart over the real store shows dark from the first state.
    void darkSurvivesARestart()
    {
        QTemporaryDir temp;
        {
            // Declared before the controller, which goes on writing through this pointer, so that
            // it is destroyed after it. The second opening needs the same passphrase to read the
            // entry.
            auto storage = StateStorage::open(temp.path(), StorageCipher::fromPassphrase(QStringLiteral("p")));
            ThemeController controller(storage.get());
            controller.send(SetTheme{ThemeMode::Dark});
            // Waits until the store gives back dark before the scope ends and takes the controller
            // and the storage with it.
            QVERIFY(spinUntil([&] { return storage->read(QStringLiteral("ThemeController")) == themeModeToJson(ThemeMode::Dark); }));
        }
        auto storage = StateStorage::open(temp.path(), StorageCipher::fromPassphrase(QStringLiteral("p")));
        ThemeController controller(storage.get());
        QCOMPARE(controller.state(), ThemeMode::Dark);
        runTask(storage->flush()); // the write-back at creation
    }

    // An entry the controller cannot read is neither lost nor written over at creation: the
    // controller starts from system, and its first write copies the entry aside first.
    void unreadableEntryIsCopiedAsideBeforeTheFirstWrite()
    {
        MemoryStateStore store;
        // The entry itself is a text, not an object. An object with a bad mode, such as
        // {"ThemeMode":1}, still counts as readable and is replaced at creation.
        store.entries.insert(QStringLiteral("ThemeController"), Json("not an object"));
        QStringList errors;
        // The hook is set after creation in production too, so creation reports through the
        // default (a warning); the entry must still be kept.
        ThemeController controller(&store);
        controller.setErrorHook([&](std::exception_ptr error) { errors << errorText(error); });
        QCOMPARE(controller.state(), ThemeMode::System);
        QVERIFY(store.writtenKeys.isEmpty());
        QCOMPARE(store.entries.value(QStringLiteral("ThemeController")).dump(), std::string(R"("not an object")"));

        controller.send(SetTheme{ThemeMode::Light});
        // The copy must come first: if the new state were written before it, the old entry would
        // already be gone. Only the start of the copy's key is checked; the full key is taken from
        // writtenKeys.
        QCOMPARE(store.writtenKeys.size(), 2);
        QVERIFY(store.writtenKeys[0].startsWith(QStringLiteral("ThemeController.unreadable.")));
        QCOMPARE(store.writtenKeys[1], QStringLiteral("ThemeController"));
        QCOMPARE(store.entries.value(store.writtenKeys[0]).dump(), std::string(R"("not an object")"));
        controller.send(SetTheme{ThemeMode::Dark});
        // The three writes are the copy, light and dark.
        QCOMPARE(store.writtenKeys.size(), 3); // copied aside once only
        QVERIFY(errors.isEmpty());
    }

    void failedWriteGoesToTheHookAndTheStateStands()
    {
        MemoryStateStore store;
        ThemeController controller(&store);
        QStringList errors;
        controller.setErrorHook([&](std::exception_ptr error) { errors << errorText(error); });
        // Set only after creation, so that the write-back there succeeds and the one error
        // expected below comes from SetTheme.
        store.failWrites = true;
        controller.send(SetTheme{ThemeMode::Dark});
        // The failure may reach the hook after send has returned, so the test waits for it instead
        // of checking at once.
        QVERIFY(spinUntil([&] { return !errors.isEmpty(); }));
        QCOMPARE(errors, QStringList{"Exception: write failed"});
        // A failed write does not roll the state back: the controller stays dark although the
        // store never took it.
        QCOMPARE(controller.state(), ThemeMode::Dark);
    }
};

TESSARY_TEST_CLASS(ThemeControllerTest)
#include "themecontrollertest.moc"
