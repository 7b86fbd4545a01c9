/*
 * Checks which URLs an opener passes on to the desktop and which it refuses. Each test gives the
 * opener a backend function in place of the real desktop, so nothing is launched. The data-driven
 * tests compare both openUrl()'s result and the list of URLs the backend received, since a refused
 * link must not reach the backend at all. Local pages additionally depend on a folder set with
 * setLocalPages(), and are refused until that is called.
 */
#include "support/testmain.h"
#include "ui/common/linkopener.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;

namespace {
// An opener whose desktop only notes what it was handed, and reports success.
ui::LinkOpener::Backend recording(QList<QUrl> &handed)
{
    // Holds the list by reference, so the list must outlive the opener; the tests declare it
    // first.
    return [&handed](const QUrl &link) {
        handed.append(link);
        return true;
    };
}
} // namespace

class LinkOpenerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void opensOnlyWebAndMailLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("passed"); // handed to the desktop
        QTest::newRow("https") << "https://help.example/public/index.html#how-to-use" << true;
        QTest::newRow("http") << "http://127.0.0.1:8080/privacy-policy.html" << true;
        QTest::newRow("mailto") << "mailto:hello@example.org?subject=Tessary" << true;
        // QUrl lower-cases the scheme when parsing, so this arrives as https.
        QTest::newRow("upper-case scheme") << "HTTPS://help.example/" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom handler") << "steam://run/1" << false;
        // Three slashes leave the host empty, so the scheme alone is not enough to pass.
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("empty mail") << "mailto:" << false;
        QTest::newRow("relative") << "public/index.html" << false;
    }
    void opensOnlyWebAndMailLinks()
    {
        QFETCH(QString, url);
        QFETCH(bool, passed);
        QList<QUrl> handed;
        ui::LinkOpener opener(recording(handed));
        QCOMPARE(opener.openUrl(QUrl(url)), passed);
        QCOMPARE(handed.size(), passed ? 1 : 0);
    }

    // Local pages open only from the help folder the program was given, whatever the path says.
    void opensLocalPagesOnlyInsideTheHelpFolder_data()
    {
        QTest::addColumn<QString>("relative"); // to the temporary folder
        QTest::addColumn<bool>("passed");
        QTest::newRow("page") << "help/public/index.html" << true;
        QTest::newRow("page with fragment") << "help/public/index.html#how-to-use" << true;
        QTest::newRow("missing page") << "help/nothing.html" << false;
        QTest::newRow("beside the folder") << "secret.html" << false;
        // Starts inside the folder but resolves to secret.html beside it.
        QTest::newRow("dot-dot out") << "help/public/../../secret.html" << false;
        // "help-other" begins with "help", so comparing the paths as bare text prefixes would
        // wrongly accept it.
        QTest::newRow("folder with the same prefix") << "help-other/page.html" << false;
        QTest::newRow("link out of the folder") << "help/link.html" << false;
    }
    void opensLocalPagesOnlyInsideTheHelpFolder()
    {
        QFETCH(QString, relative);
        QFETCH(bool, passed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDir root(dir.path());
        QVERIFY(root.mkpath(QStringLiteral("help/public")) && root.mkpath(QStringLiteral("help-other")));
        for (const char *name : {"help/public/index.html", "secret.html", "help-other/page.html"}) {
            QFile file(root.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The link lies inside the help folder while its target lies outside, so the row passes
        // only if links are resolved before the folder check.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("secret.html")), root.filePath(QStringLiteral("help/link.html"))));

        QList<QUrl> handed;
        ui::LinkOpener opener(recording(handed));
        // The fragment is split off because fromLocalFile() would take "#how-to-use" as part of
        // the file name. It is put back with setFragment() below.
        const QStringList parts = relative.split(QLatin1Char('#'));
        QUrl url = QUrl::fromLocalFile(root.filePath(parts.first()));
        if (parts.size() > 1)
            url.setFragment(parts.at(1));
        // Holds for every row, the good pages included. As nothing is handed over here, the count
        // at the end covers only the second call.
        QVERIFY(!opener.openUrl(url)); // no help folder given yet
        opener.setLocalPages(QUrl::fromLocalFile(root.filePath(QStringLiteral("help"))));
        QCOMPARE(opener.openUrl(url), passed);
        QCOMPARE(handed.size(), passed ? 1 : 0);
    }

    void reportsTheDesktopsFailure()
    {
        // The mail link is one the opener accepts, as the table above shows, so the false result
        // must come from the backend.
        ui::LinkOpener opener([](const QUrl &) { return false; });
        QVERIFY(!opener.openUrl(QUrl(QStringLiteral("mailto:hello@example.org"))));
    }
};

TESSARY_TEST_CLASS(LinkOpenerTest)
#include "linkopenertest.moc"
