/*
 * Exercises ScriptHost by calling script functions by name under a time limit and inspecting the
 * value, error and timeout flag that come back. Where a script has to exist, the test writes it to
 * a temporary directory that lasts as long as the test function. The cases cover a loop that never
 * ends, values thrown in different forms, and a path that cannot be read.
 */
#include "scripthost.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace tessary::ui {

// The time bound that keeps a runaway script from holding the worker thread forever.
class ScriptHostTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runawayScriptIsInterruptedAndTheEngineReplaced()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("script.js"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("var calls = 0; function spin() { for (;;) {} } function count() { return ++calls; }");
        // Closing flushes the text to disk before the host is given the path.
        file.close();

        // The second argument is script source too: twice() comes from it and count() from the
        // file, yet both are reached through the same call().
        ScriptHost host(path, QStringLiteral("function twice(x) { return 2 * x; }"), 5s);
        QCOMPARE(host.call(QStringLiteral("count"), {}, 1s).value.toInt(), 1);
        QCOMPARE(host.call(QStringLiteral("twice"), {21}, 1s).value.toInt(), 42);

        // count() has already returned 1, so once the engine is replaced it must return 1 again; a
        // surviving engine would return 2.
        const auto spun = host.call(QStringLiteral("spin"), {}, 200ms);
        QVERIFY(spun.timedOut);
        QVERIFY(!spun.error.isEmpty());
        QVERIFY(!host.isLoaded());

        // A fresh engine: the script's state starts over.
        QCOMPARE(host.call(QStringLiteral("count"), {}, 1s).value.toInt(), 1);
    }

    void errorsAreReported_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("message");
        QTest::newRow("thrown error") << QStringLiteral("fail") << QStringLiteral("bad input");
        QTest::newRow("thrown object") << QStringLiteral("failObject") << QStringLiteral("not an Error");
        QTest::newRow("thrown string") << QStringLiteral("failString") << QStringLiteral("plain");
        QTest::newRow("missing function") << QStringLiteral("absent") << QStringLiteral("absent is not a function");
        // An empty message means the wording is not compared, only that some error is reported.
        QTest::newRow("deep recursion") << QStringLiteral("deep") << QString();
    }

    void errorsAreReported()
    {
        QFETCH(QString, function);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("script.js")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("function fail() { throw new Error('bad input'); } function failObject() { throw { message: 'not an Error' }; } function failString() { throw 'plain'; } function deep(n) { return deep((n || 0) + 1) + 1; }");
        file.close();

        ScriptHost host(file.fileName(), {}, 5s);
        // The long bound lets the deep recursion fail on its own, since a timeout would fail the
        // next check.
        const auto result = host.call(function, {}, 5s);
        QVERIFY(!result.timedOut);
        QVERIFY(!result.error.isEmpty());
        if (!message.isEmpty())
            QCOMPARE(result.error, message);
        // The engine stays usable after an error.
        QVERIFY(host.call(QStringLiteral("fail"), {}, 1s).error == QStringLiteral("bad input"));
    }

    void unreadableScriptIsAnError()
    {
        // The ":/" prefix names a Qt resource. Construction itself reports nothing here; the
        // failure shows in the result of the first call.
        ScriptHost host(QStringLiteral(":/no/such/script.js"), {}, 1s);
        QVERIFY(!host.call(QStringLiteral("f"), {}, 1s).error.isEmpty());
        QVERIFY(!host.isLoaded());
    }
};

} // namespace tessary::ui

QTEST_MAIN(tessary::ui::ScriptHostTest)
#include "scripthosttest.moc"
