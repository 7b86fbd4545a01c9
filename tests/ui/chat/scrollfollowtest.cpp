#include "ui/chat/scrollfollow.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary::ui;

Q_DECLARE_METATYPE(ScrollFollow::Action)

namespace {

// A script of what happens to the list, one step a word: "scroll" (the reader starts
// scrolling), "stop" / "stopAtEnd" (they let go away from / at the end), "jump", and
// "layout" / "layoutAtEnd" (the list laid out again, the view away from / at the end).
ScrollFollow::Action run(ScrollFollow &follow, const QString &script)
{
    ScrollFollow::Action last = ScrollFollow::Action::None;
    for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("scroll"))
            follow.scrollingChanged(true, false);
        else if (step == QLatin1String("stop"))
            follow.scrollingChanged(false, false);
        else if (step == QLatin1String("stopAtEnd"))
            follow.scrollingChanged(false, true);
        else if (step == QLatin1String("jump"))
            last = follow.jump();
        else if (step == QLatin1String("layout"))
            last = follow.layoutChanged(false);
        else if (step == QLatin1String("layoutAtEnd"))
            last = follow.layoutChanged(true);
        else
            qFatal("unknown step");
    }
    return last;
}

} // namespace

class ScrollFollowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decisions_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("following");
        QTest::addColumn<ScrollFollow::Action>("action");
        using A = ScrollFollow::Action;
        QTest::newRow("a new list follows") << "layout" << true << A::ToEnd;
        QTest::newRow("at the end nothing to do") << "layoutAtEnd" << true << A::None;
        // A row inserted or grown moves the view by itself; only the reader's hand stops
        // the following (the second turn's reply used to grow out of view).
        QTest::newRow("the list moving by itself keeps following") << "layoutAtEnd layout layout" << true << A::ToEnd;
        QTest::newRow("while the reader scrolls, hands off") << "scroll layout" << true << A::None;
        QTest::newRow("scrolled away: the place is kept") << "scroll stop layout" << false << A::KeepPlace;
        QTest::newRow("and again with every change") << "scroll stop layout layoutAtEnd" << false << A::KeepPlace;
        QTest::newRow("back at the end: following again") << "scroll stop scroll stopAtEnd layout" << true << A::ToEnd;
        QTest::newRow("a jump follows again") << "scroll stop jump" << true << A::ToEnd;
        QTest::newRow("a jump that arrived") << "scroll stop jump layoutAtEnd" << true << A::None;
        QTest::newRow("a jump while scrolling") << "scroll jump layout" << true << A::ToEnd;
    }
    void decisions()
    {
        QFETCH(QString, script);
        QFETCH(bool, following);
        QFETCH(ScrollFollow::Action, action);
        ScrollFollow follow;
        QCOMPARE(run(follow, script), action);
        QCOMPARE(follow.following(), following);
    }
};

TESSARY_TEST_CLASS(ScrollFollowTest)

#include "scrollfollowtest.moc"
