#include "support/testmain.h"
#include "ui/assets/bundledfonts.h"
#include "ui/settings/helpsite.h"
#include "ui/settings/licenselistmodel.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tessary_Ui_AssetsPlugin)

using namespace tessary;
using namespace tessary::ui;

// The font database needs a GUI application.
TESSARY_TEST_APPLICATION(QGuiApplication)

namespace {
QObject *createIcons(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQml\nimport Tessary.Ui.Assets\nQtObject {\n"
                      "  property string family: Icons.fontFamily\n"
                      "  property string messageSquare: Icons.messageSquare\n"
                      "  property string trash: Icons.trash2\n"
                      "  property string warning: Icons.triangleAlert\n}\n",
                      QUrl(QStringLiteral("icons.qml")));
    QObject *object = component.create();
    if (!object)
        qWarning() << component.errors();
    return object;
}
} // namespace

class BundledFontsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        families = registerBundledFonts();
    }

    void registersTheFamilies()
    {
        for (const QString &family : {QStringLiteral("JetBrains Mono"), QStringLiteral("Space Mono"), QStringLiteral("lucide")})
            QVERIFY2(families.contains(family), qPrintable(families.join(QLatin1String(", "))));
    }

    // Each weight and style resolves to its own bundled face, not to the fallback or a
    // neighbour: the face the matcher picked has the style asked for.
    void everyFaceResolves_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("weight");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<QString>("style");
        const QStringList names{QStringLiteral("Thin"),   QStringLiteral("ExtraLight"), QStringLiteral("Light"),
                                QStringLiteral("Regular"), QStringLiteral("Medium"),    QStringLiteral("SemiBold"),
                                QStringLiteral("Bold"),   QStringLiteral("ExtraBold")};
        for (const bool italic : {false, true}) {
            for (int weight = 100; weight <= 800; weight += 100) {
                QString style = names.at(weight / 100 - 1);
                if (italic)
                    style = weight == 400 ? QStringLiteral("Italic") : style + QStringLiteral(" Italic");
                QTest::addRow("JetBrains Mono %s", qPrintable(style)) << QStringLiteral("JetBrains Mono") << weight << italic << style;
            }
            QTest::addRow("Space Mono %s", italic ? "Italic" : "Regular")
                << QStringLiteral("Space Mono") << 400 << italic << QString::fromLatin1(italic ? "Italic" : "Regular");
            QTest::addRow("Space Mono %s", italic ? "Bold Italic" : "Bold")
                << QStringLiteral("Space Mono") << 700 << italic << QString::fromLatin1(italic ? "Bold Italic" : "Bold");
        }
    }
    void everyFaceResolves()
    {
        QFETCH(QString, family);
        QFETCH(int, weight);
        QFETCH(bool, italic);
        QFETCH(QString, style);
        QFont font(family, 14, weight);
        font.setItalic(italic);
        const QFontInfo info(font);
        // Space Mono's upright and italic files name different foundries, which the font
        // database appends to the family ("Space Mono [CF  ]").
        QCOMPARE(info.family().section(QLatin1String(" ["), 0, 0), family);
        QCOMPARE(info.styleName(), style);
        QCOMPARE(info.italic(), italic);
    }

    // The generated names point at glyphs the icon font really has, and name its family.
    void iconNamesMatchTheFont()
    {
        QQmlEngine engine;
        std::unique_ptr<QObject> icons(createIcons(engine));
        QVERIFY(icons);
        const QString family = icons->property("family").toString();
        QVERIFY(families.contains(family));
        const QRawFont raw = QRawFont::fromFont(QFont(family, 16));
        QCOMPARE(raw.familyName(), family);
        for (const char *name : {"messageSquare", "trash", "warning"}) {
            const QString glyph = icons->property(name).toString();
            QCOMPARE(glyph.size(), 1);
            QVERIFY2(raw.supportsCharacter(glyph.at(0)), name);
        }
        QVERIFY(icons->property("messageSquare") != icons->property("trash"));
    }

private:
    QStringList families;
};

class LicenseListTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The compiled-in list names every bundled npm package and every linked library.
    void listsTheBundledLibraries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("excerpt"); // a line of its licence text
        QTest::newRow("JetBrains Mono") << "@expo-google-fonts/jetbrains-mono" << "SIL Open Font License";
        QTest::newRow("Space Mono") << "@expo-google-fonts/space-mono" << "SIL Open Font License";
        QTest::newRow("icons") << "lucide-static" << "ISC License";
        QTest::newRow("highlighter") << "highlight.js" << "BSD 3-Clause License";
        QTest::newRow("formulas") << "mathjax-full" << "Apache License";
        QTest::newRow("no licence file") << "mj-context-menu" << "Apache License";
        QTest::newRow("MIT without a licence file") << "js-tiktoken" << "Permission is hereby granted, free of charge";
        QTest::newRow("Qt") << "Qt 6 (Core, Gui, Network, D-Bus)" << "qtbase-everywhere-src";
        QTest::newRow("Qt Quick") << "Qt 6 Declarative (QML, Quick, Quick Controls)" << "qtdeclarative-everywhere-src";
        QTest::newRow("QCoro") << "QCoro" << "qcoro";
        QTest::newRow("QtKeychain") << "QtKeychain" << "qtkeychain";
        QTest::newRow("cmark-gfm") << "cmark-gfm" << "John MacFarlane";
        QTest::newRow("nlohmann-json") << "JSON for Modern C++ (nlohmann-json)" << "nlohmann";
        QTest::newRow("OpenSSL") << "OpenSSL" << "OpenSSL";
        QTest::newRow("zlib") << "zlib" << "Jean-loup Gailly";
    }
    void listsTheBundledLibraries()
    {
        QFETCH(QString, name);
        QFETCH(QString, excerpt);
        LicenseListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QModelIndex found;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            if (index.data(LicenseListModel::NameRole).toString() == name)
                found = index;
        }
        QVERIFY2(found.isValid(), qPrintable(name));
        QVERIFY2(found.data(LicenseListModel::TextRole).toString().contains(excerpt, Qt::CaseInsensitive), qPrintable(excerpt));
        QCOMPARE(model.roleNames().value(LicenseListModel::TextRole), QByteArray("text"));
    }

    // A library linked from Debian is named by the licence of its files, in the names people
    // know, and its copyright file is shown without the format's continuation marks.
    void namesTheLicencesOfLinkedLibraries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("license");
        QTest::newRow("Qt") << "Qt 6 (Core, Gui, Network, D-Bus)" << "LGPL-3.0 or GPL-2.0";
        QTest::newRow("Qt Quick") << "Qt 6 Declarative (QML, Quick, Quick Controls)" << "LGPL-3.0 or GPL-2.0";
        QTest::newRow("QCoro") << "QCoro" << "MIT";
        QTest::newRow("nlohmann-json") << "JSON for Modern C++ (nlohmann-json)" << "MIT";
        QTest::newRow("OpenSSL") << "OpenSSL" << "Apache-2.0";
        QTest::newRow("zlib") << "zlib" << "Zlib";
    }
    void namesTheLicencesOfLinkedLibraries()
    {
        QFETCH(QString, name);
        QFETCH(QString, license);
        LicenseListModel model;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            if (index.data(LicenseListModel::NameRole).toString() != name)
                continue;
            QCOMPARE(index.data(LicenseListModel::LicenseRole).toString(), license);
            const QString text = index.data(LicenseListModel::TextRole).toString();
            QVERIFY(text.startsWith(name + QStringLiteral(" is licensed under ") + license));
            QVERIFY2(!text.contains(QLatin1String("\n .\n")), "continuation marks left in the text");
            if (license.startsWith(QLatin1String("LGPL-3.0")))
                QVERIFY(text.contains(QLatin1String("GNU LESSER GENERAL PUBLIC LICENSE")));
            return;
        }
        QFAIL(qPrintable(name + QStringLiteral(" is not listed")));
    }

    void damagedListIsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("rows");
        QTest::newRow("not JSON") << QByteArray("licences") << 0;
        QTest::newRow("an object") << QByteArray(R"({"name":"x","text":"y"})") << 0;
        QTest::newRow("entries without text dropped") << QByteArray(R"([{"name":"a","text":"t"},{"name":"b"},7])") << 1;
    }
    void damagedListIsEmpty()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, rows);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("licenses.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        LicenseListModel model(file.fileName(), nullptr);
        QCOMPARE(model.rowCount(), rows);
        LicenseListModel missing(dir.filePath(QStringLiteral("none.json")), nullptr);
        QCOMPARE(missing.rowCount(), 0);
    }
};

class HelpSiteTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Installed: the pages beside the executable win; otherwise the build tree's copy.
    void findsTheBundledPages()
    {
        QTemporaryDir prefix;
        const QString bin = prefix.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QUrl fromBuild = HelpSite::bundledPagesUrl(bin);
        QVERIFY(QFileInfo::exists(fromBuild.toLocalFile() + QStringLiteral("/public/index.html")));
        QVERIFY(!fromBuild.toLocalFile().startsWith(prefix.path()));

        const QString installed = prefix.filePath(QStringLiteral("share/tessary/help"));
        QVERIFY(QDir().mkpath(installed + QStringLiteral("/public")));
        QFile page(installed + QStringLiteral("/public/index.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.close();
        QCOMPARE(HelpSite::bundledPagesUrl(bin), QUrl::fromLocalFile(installed));
    }

    void buildsThePageUrls_data()
    {
        QTest::addColumn<QUrl>("base");
        QTest::addColumn<QString>("about");
        QTest::addColumn<QString>("howTo");
        QTest::addColumn<QString>("terms");
        QTest::newRow("web site") << QUrl(QStringLiteral("https://help.example.org")) << "https://help.example.org/public/index.html"
                                  << "https://help.example.org/public/index.html#how-to-use"
                                  << "https://help.example.org/terms-and-conditions.html";
        QTest::newRow("trailing slash") << QUrl(QStringLiteral("https://example.org/docs/")) << "https://example.org/docs/public/index.html"
                                        << "https://example.org/docs/public/index.html#how-to-use"
                                        << "https://example.org/docs/terms-and-conditions.html";
        QTest::newRow("local copy") << QUrl::fromLocalFile(QStringLiteral("/usr/share/tessary/help"))
                                    << "file:///usr/share/tessary/help/public/index.html"
                                    << "file:///usr/share/tessary/help/public/index.html#how-to-use"
                                    << "file:///usr/share/tessary/help/terms-and-conditions.html";
    }
    void buildsThePageUrls()
    {
        QFETCH(QUrl, base);
        QFETCH(QString, about);
        QFETCH(QString, howTo);
        QFETCH(QString, terms);
        const HelpSite site(base, QStringLiteral("team@example.org"));
        QCOMPARE(site.aboutUrl().toString(), about);
        QCOMPARE(site.howToUseUrl().toString(), howTo);
        QCOMPARE(site.termsUrl().toString(), terms);
        QCOMPARE(site.contactUrl().toString(), QStringLiteral("mailto:team@example.org?subject=Tessary"));
    }

    // Without a configured site, the default points at pages that exist.
    void defaultPagesExist()
    {
        const HelpSite site;
        if (!site.baseUrl().isLocalFile())
            QSKIP("the build sets a help site");
        for (const QUrl &url : {site.aboutUrl(), site.privacyPolicyUrl(), site.termsUrl()})
            QVERIFY2(QFileInfo::exists(url.toLocalFile()), qPrintable(url.toString()));
        QVERIFY(!site.contactAddress().isEmpty());
    }
};

TESSARY_TEST_CLASS(BundledFontsTest)
TESSARY_TEST_CLASS(LicenseListTest)
TESSARY_TEST_CLASS(HelpSiteTest)

#include "assetstest.moc"
