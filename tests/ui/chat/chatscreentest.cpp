// The QML tests of the chat screen, run against the chat screen rig.

#include "chatscreenrig.h"

#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Tessary_Ui_ApprovalPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_AssetsPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_RenderingPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_TextEnginesPlugin)

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        if (!m_rig)
            m_rig = new tessary::test::ChatScreenRig;
        engine->addImageProvider(QStringLiteral("math"), m_rig->engines()->createMathImageProvider());
        qmlRegisterSingletonInstance("Tessary.Test", 1, 0, "Rig", m_rig);
    }
    void cleanupTestCase() { delete m_rig; }

private:
    tessary::test::ChatScreenRig *m_rig = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(chatscreen, Setup)

#include "chatscreentest.moc"
