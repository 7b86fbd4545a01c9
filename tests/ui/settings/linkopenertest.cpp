#include "support/testmain.h"
#include "ui/common/linkopener.h"

#include <QTest>

using namespace tessary;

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
        QTest::newRow("upper-case scheme") << "HTTPS://help.example/" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom handler") << "steam://run/1" << false;
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("empty mail") << "mailto:" << false;
        QTest::newRow("relative") << "public/index.html" << false;
    }
    void opensOnlyWebAndMailLinks()
    {
        QFETCH(QString, url);
        QFETCH(bool, passed);
        QList<QUrl> handed;
        ui::LinkOpener opener([&handed](const QUrl &link) {
            handed.append(link);
            return true;
        });
        QCOMPARE(opener.openUrl(QUrl(url)), passed);
        QCOMPARE(handed.size(), passed ? 1 : 0);
    }

    void reportsTheDesktopsFailure()
    {
        ui::LinkOpener opener([](const QUrl &) { return false; });
        QVERIFY(!opener.openUrl(QUrl(QStringLiteral("mailto:hello@example.org"))));
    }
};

TESSARY_TEST_CLASS(LinkOpenerTest)
#include "linkopenertest.moc"
