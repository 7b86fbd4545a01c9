// The QML tests of the chat screen, run against the chat screen rig.

#include "chatscreenrig.h"
#include "ui/uimodules.h"

#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QtQuickTest>

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    // Runs for each QML engine the test runner makes. The rig is created once and shared by them,
    // while every engine gets its own image provider because it takes ownership of it.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        if (!m_rig)
            m_rig = new tessary::test::ChatScreenRig;
        engine->addImageProvider(QStringLiteral("math"), m_rig->engines()->createMathImageProvider());
        qmlRegisterSingletonInstance("Tessary.Test", 1, 0, "Rig", m_rig);
    }
    // Runs after the last test, when the rig is no longer needed.
    void cleanupTestCase() { delete m_rig; }

private:
    tessary::test::ChatScreenRig *m_rig = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(chatscreen, Setup)

#include "chatscreentest.moc"
