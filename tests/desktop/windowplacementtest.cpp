/*
 * Checks that a window's place survives from one run to the next through a settings file, and that
 * kept values are tested before use. A "run" here is a scope: a WindowPlacement follows a window
 * and writes its changes to the settings, and a fresh WindowPlacement over the same settings then
 * plays the next start by giving its initial properties. Changes reach the settings with some
 * delay, so the tests wait for each value before moving on.
 */
#include "desktop/windowplacement.h"

#include "support/testmain.h"

#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace tessary;

class WindowPlacementTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // What one run leaves is what the next opens with; maximised keeps the size to come back to.
    void theNextRunOpensAsTheLastLeft()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath("desktop.conf"), QSettings::IniFormat);
        {
            WindowPlacement placement(settings);
            // With nothing kept yet there are no properties at all, so a first start leaves size
            // and place to the window's own defaults.
            QVERIFY(placement.initialProperties().isEmpty());
            QWindow window;
            window.setGeometry(100, 120, 500, 400);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            placement.follow(&window);
            window.setGeometry(150, 160, 520, 410);
            QTRY_COMPARE(settings.value("window/geometry").toRect(), QRect(150, 160, 520, 410));
            window.showMaximized();
            QTRY_VERIFY(settings.value("window/maximized").toBool());
            // Makes sure maximising really changed the geometry; otherwise the kept 520 by 410
            // could simply be the maximised size.
            QVERIFY(window.geometry() != QRect(150, 160, 520, 410));
            // A minimised window comes back maximised.
            window.showMinimized();
            // Minimising should leave the kept values alone, so there is no change to wait for,
            // only time for a wrong one to show.
            QTest::qWait(50);
        }
        const QVariantMap expected{
            {"x", 150}, {"y", 160}, {"width", 520}, {"height", 410}, {"visibility", QWindow::Maximized}};
        QCOMPARE(WindowPlacement(settings).initialProperties(), expected);

        {
            WindowPlacement placement(settings);
            QWindow window;
            window.setGeometry(150, 160, 520, 410);
            window.showMaximized();
            placement.follow(&window);
            window.showNormal();
            QTRY_VERIFY(!settings.value("window/maximized").toBool());
            window.setGeometry(10, 20, 300, 200);
            QTRY_COMPARE(settings.value("window/geometry").toRect(), QRect(10, 20, 300, 200));
        }
        // No "visibility" entry: once the window is back to normal, the maximised state must not
        // linger from the run before.
        const QVariantMap restored{{"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}};
        QCOMPARE(WindowPlacement(settings).initialProperties(), restored);
    }

    void keptValuesAreChecked_data()
    {
        QTest::addColumn<QVariant>("geometry");
        QTest::addColumn<QVariantMap>("expected");
        // Rows are placed relative to the real screens, so they hold whatever the platform's
        // screen size or origin.
        const QRect screen = QGuiApplication::primaryScreen()->availableVirtualGeometry();
        QTest::newRow("on screen") << QVariant(QRect(screen.topLeft() + QPoint(10, 10), QSize(300, 200)))
                                   << QVariantMap{{"x", screen.x() + 10}, {"y", screen.y() + 10}, {"width", 300},
                                          {"height", 200}};
        // A monitor that is gone: the size stays, the window manager places the window.
        QTest::newRow("off every screen")
            << QVariant(QRect(screen.right() + 5000, 0, 300, 200)) << QVariantMap{{"width", 300}, {"height", 200}};
        // QRect's right() is the last column inside, so a window starting at right() - 10 shows 11
        // of its 300 columns: too few to count as on screen.
        QTest::newRow("only a sliver left on screen") << QVariant(QRect(screen.right() - 10, screen.y(), 300, 200))
                                                      << QVariantMap{{"width", 300}, {"height", 200}};
        QTest::newRow("title bar above the screen")
            << QVariant(QRect(screen.x(), screen.y() - 400, 300, 200)) << QVariantMap{{"width", 300}, {"height", 200}};
        // From here on the size itself is unusable, so unlike the rows above not even width and
        // height are given.
        QTest::newRow("empty") << QVariant(QRect(10, 10, 0, 0)) << QVariantMap{};
        QTest::newRow("absurd size") << QVariant(QRect(0, 0, 1 << 30, 200)) << QVariantMap{};
        QTest::newRow("not a rectangle") << QVariant(QStringLiteral("wide")) << QVariantMap{};
    }

    void keptValuesAreChecked()
    {
        QFETCH(QVariant, geometry);
        QFETCH(QVariantMap, expected);
        QTemporaryDir dir;
        QSettings settings(dir.filePath("desktop.conf"), QSettings::IniFormat);
        // Written straight to the settings, past `follow()`, as a damaged or outdated file would
        // hold it. The maximised key stays unset, which is why no row expects a visibility.
        settings.setValue("window/geometry", geometry);
        QCOMPARE(WindowPlacement(settings).initialProperties(), expected);
    }
};

// The data rows ask for the primary screen and the test makes QWindows, and both need a
// QGuiApplication.
TESSARY_TEST_APPLICATION(QGuiApplication)
TESSARY_TEST_CLASS(WindowPlacementTest)
#include "windowplacementtest.moc"
