// Qt Quick tests of the message rendering components, in a real window (offscreen).

#include "ui/assets/bundledfonts.h"
#include "clipboard.h"
#include "linkopener.h"
#include "textengines.h"

#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

// The QML modules here are static plugins: unless they are named like this, the linker may leave
// them out, and the tests' imports would not resolve.
Q_IMPORT_QML_PLUGIN(Tessary_Ui_AssetsPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_RenderingPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_TextEnginesPlugin)

// What the tests hand to MessageContent: a link opener that records instead of opening, the
// application's clipboard and the real script engines.
class TestRig : public QObject
{
    Q_OBJECT
    Q_PROPERTY(tessary::ui::LinkOpener *linkOpener READ linkOpener CONSTANT)
    Q_PROPERTY(tessary::ui::Clipboard *clipboard READ clipboard CONSTANT)
    Q_PROPERTY(tessary::ui::TextEngines *engines READ engines CONSTANT)
    Q_PROPERTY(QStringList opened READ opened NOTIFY openedChanged)
public:
    tessary::ui::LinkOpener *linkOpener() { return &m_linkOpener; }
    tessary::ui::Clipboard *clipboard() { return &m_clipboard; }
    tessary::ui::TextEngines *engines() { return &m_engines; }
    QStringList opened() const { return m_opened; }
    Q_INVOKABLE void clear()
    {
        // The one rig serves the whole program, so links recorded by an earlier test stay in the
        // list until this is called.
        m_opened.clear();
        Q_EMIT openedChanged();
    }

Q_SIGNALS:
    void openedChanged();

private:
    // The lambda writes to m_opened, which is declared further down. That works because it runs
    // only when a link is opened, after construction. Returning true reports the link as opened.
    tessary::ui::LinkOpener m_linkOpener{[this](const QUrl &url) {
        m_opened << url.toString();
        Q_EMIT openedChanged();
        return true;
    }};
    tessary::ui::Clipboard m_clipboard;
    tessary::ui::TextEngines m_engines;
    QStringList m_opened;
};

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    // Qt Quick Test finds this slot by its name and calls it before loading the test's QML, so
    // imports, fonts and image URLs already resolve there.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        tessary::ui::registerBundledFonts();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->addImageProvider(QStringLiteral("math"), m_rig.engines()->createMathImageProvider());
        // QML gets the rig by pointer; Setup keeps ownership, so it has to outlive the engine's
        // use of it.
        qmlRegisterSingletonInstance("Tessary.Test", 1, 0, "TestRig", &m_rig);
    }

private:
    TestRig m_rig;
};

QUICK_TEST_MAIN_WITH_SETUP(rendering, Setup)

#include "quicktestmain.moc"
