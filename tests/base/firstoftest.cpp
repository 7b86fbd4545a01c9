#include "base/firstof.h"
#include "support/coroutinetest.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FirstOf::End)

// Whichever of a signal, a time limit and a cancellation comes first ends the wait, and a
// settled or abandoned wait leaves nothing behind on the clock.
class FirstOfTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstEventWins_data()
    {
        QTest::addColumn<QString>("events"); // in order: s = signal, t = the limit passes, c = cancel
        QTest::addColumn<FirstOf::End>("expected");
        QTest::newRow("signal") << "stc" << FirstOf::End::Signal;
        QTest::newRow("time limit") << "tsc" << FirstOf::End::TimeLimit;
        QTest::newRow("cancellation") << "cts" << FirstOf::End::Cancelled;
        QTest::newRow("unaccepted signal, then time") << "xt" << FirstOf::End::TimeLimit;
    }
    void firstEventWins()
    {
        QFETCH(QString, events);
        QFETCH(FirstOf::End, expected);
        ManualClock clock;
        QObject sender;
        CancellationToken token;
        std::optional<FirstOf::End> end;
        auto waiter = [&]() -> QCoro::Task<> {
            FirstOf first;
            // Only a name other than "ignored" counts.
            first
                .signal(&sender, &QObject::objectNameChanged,
                    [](const QString &name) { return name != QLatin1String("ignored"); })
                .timeLimit(clock, 5s)
                .cancellation(token);
            end = co_await first.wait();
        }();
        QVERIFY(!end);
        for (const QChar event : events) {
            if (event == QLatin1Char('s'))
                sender.setObjectName(QStringLiteral("now"));
            else if (event == QLatin1Char('x'))
                sender.setObjectName(QStringLiteral("ignored"));
            else if (event == QLatin1Char('t'))
                clock.advance(5s);
            else
                token.cancel();
        }
        QVERIFY(test::spinUntil([&] { return end.has_value(); }, 2s));
        QCOMPARE(*end, expected);
        QCOMPARE(clock.sleeperCount(), 0);
    }

    // A token cancelled before the wait, and a signal before wait() is called, settle it at once.
    void settledBeforeTheWait()
    {
        ManualClock clock;
        CancellationToken token;
        token.cancel();
        FirstOf cancelled;
        cancelled.timeLimit(clock, 1s).cancellation(token);
        QCOMPARE(test::runTask(cancelled.wait(), 1s), FirstOf::End::Cancelled);

        QObject sender;
        FirstOf signalled;
        signalled.signal(&sender, &QObject::objectNameChanged).timeLimit(clock, 1s);
        sender.setObjectName(QStringLiteral("early"));
        QVERIFY(signalled.isSettled());
        QCOMPARE(test::runTask(signalled.wait(), 1s), FirstOf::End::Signal);
    }

    // An abandoned wait takes its clock call and its subscriptions with it.
    void abandonedWaitLeavesNothing()
    {
        ManualClock clock;
        QObject sender;
        {
            FirstOf first;
            first.signal(&sender, &QObject::objectNameChanged).timeLimit(clock, 1s);
            QCOMPARE(clock.sleeperCount(), 1);
        }
        QCOMPARE(clock.sleeperCount(), 0);
        sender.setObjectName(QStringLiteral("after")); // no subscription left to reach a dead wait
    }
};

TESSARY_TEST_CLASS(FirstOfTest)
#include "firstoftest.moc"
