// The QML tests of the frame, the theme and the settings screen, run against the test rig.

#include "testrig.h"
#include "ui/translations/translations.h"
#include "ui/uimodules.h"

#include <QAccessible>
#include <QQmlEngine>
#include <QtQuickTest>

#include <optional>

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    // The texts as an English-speaking user sees them: "1 tool", not the source text "%n tool(s)".
    void applicationAvailable() { m_translations.emplace(QLocale(QLocale::English)); }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // As with a screen reader running: the controls make their accessible interfaces.
        QAccessible::setActive(true);
        if (!m_rig)
            m_rig = new tessary::test::TestRig;
        m_rig->reset();
        qmlRegisterSingletonInstance("Tessary.Test", 1, 0, "Rig", m_rig);
    }
    void cleanupTestCase() { delete m_rig; }

private:
    tessary::test::TestRig *m_rig = nullptr;
    std::optional<tessary::Translations> m_translations;
};

QUICK_TEST_MAIN_WITH_SETUP(settings, Setup)

#include "settingstest.moc"
