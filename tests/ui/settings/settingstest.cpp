// The QML tests of the frame, the theme and the settings screen, run against the test rig.

#include "testrig.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Tessary_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_AssetsPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_RenderingPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_TextEnginesPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_SettingsPlugin)

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        if (!m_rig)
            m_rig = new tessary::test::TestRig;
        m_rig->reset();
        qmlRegisterSingletonInstance("Tessary.Test", 1, 0, "Rig", m_rig);
    }
    void cleanupTestCase() { delete m_rig; }

private:
    tessary::test::TestRig *m_rig = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(settings, Setup)

#include "settingstest.moc"
