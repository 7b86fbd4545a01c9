/*
 * Drives DialogToolApprover the way a turn and a dialog would: requests go in through a coroutine,
 * and answers come from calling the approver's methods, cancelling a token or taking the window
 * away. A request runs up to its wait as soon as it is made, so the approver's state can be
 * checked right after; the answer arrives later, once the coroutine resumes, so tests spin the
 * event loop before reading it. The remaining tests check the text shown for arguments and the
 * check on edited ones.
 */
#include "support/coroutinetest.h"
#include "support/jsoncompare.h"
#include "support/testmain.h"
#include "ui/toolaccess/dialogtoolapprover.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>
#include <optional>

using namespace tessary;
using namespace tessary::ui;

// QWindow needs a QGuiApplication; a plain core application would not be enough.
TESSARY_TEST_APPLICATION(QGuiApplication)

Q_DECLARE_METATYPE(tessary::ToolApproval)

namespace {

// One request put to the approver; `answer` is set when its wait ends.
struct Asked
{
    // Copies of a token share their state, so cancelling this one reaches the copy handed to the
    // approver.
    CancellationToken token;
    // Shared with the waiting coroutine, which writes here after ask() has returned. The pointer
    // is set from the start; the optional inside stays empty until the answer comes.
    std::shared_ptr<std::optional<ToolApproval>> answer = std::make_shared<std::optional<ToolApproval>>();
};

// Request, token and answer are taken by value because the coroutine outlives the call that starts
// it, and its frame must own them. The approver is only referenced.
QCoro::Task<> waitFor(DialogToolApprover &approver, ToolApprovalRequest request, CancellationToken token,
                      std::shared_ptr<std::optional<ToolApproval>> answer)
{
    *answer = (co_await approver.approve(std::move(request), std::move(token))).approval;
}

// The answer once the waiting side has resumed; none if it never does.
std::optional<ToolApproval> settled(const Asked &asked)
{
    // Resuming needs the event loop, so this spins it for up to five seconds. On a timeout the
    // optional is returned empty and the caller's comparison fails.
    tessary::test::spinUntil([&] { return asked.answer->has_value(); }, std::chrono::seconds(5));
    return *asked.answer;
}

// Starts a request and returns without waiting for its answer. The task is dropped on purpose: the
// result travels through the shared answer, and the token stays with the caller for cancelling.
Asked ask(DialogToolApprover &approver, const QString &server, const QString &tool, Json arguments = Json::object())
{
    Asked asked;
    ToolApprovalRequest request{server, tool, std::move(arguments)};
    waitFor(approver, std::move(request), asked.token, asked.answer);
    return asked;
}

} // namespace

// Every test function gets a new approver attached to a shown window, so no queue or request
// number carries over from the one before.
class DialogToolApproverTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        window = std::make_unique<QWindow>();
        window->show();
        // The window is shown before it is attached, because an approver whose window is hidden
        // answers CannotShow instead of asking.
        approver = std::make_unique<DialogToolApprover>();
        approver->setWindow(window.get());
    }
    void cleanup()
    {
        // The approver goes first, while the window it was given still exists. The window may
        // already be null if the test destroyed it.
        approver.reset();
        window.reset();
    }

    // Each answer reaches the request it was given for; the next request is shown only then.
    void answersInTurn_data()
    {
        // The action is the name of an approver method, invoked through the meta-object as QML
        // would do it.
        QTest::addColumn<QString>("action");
        QTest::addColumn<ToolApproval>("answer");
        QTest::newRow("allow") << "allow" << ToolApproval::Allow;
        QTest::newRow("deny") << "deny" << ToolApproval::Deny;
        QTest::newRow("dismiss") << "dismiss" << ToolApproval::NoAnswer;
    }
    void answersInTurn()
    {
        QFETCH(QString, action);
        QFETCH(ToolApproval, answer);
        QSignalSpy changed(approver.get(), &DialogToolApprover::currentChanged);
        Asked first = ask(*approver, QStringLiteral("files"), QStringLiteral("read_file"), Json{{"path", "/etc/hosts"}});
        Asked second = ask(*approver, QStringLiteral("web"), QString());
        QVERIFY(approver->isActive());
        QCOMPARE(approver->server(), QStringLiteral("files"));
        QCOMPARE(approver->tool(), QStringLiteral("read_file"));
        QCOMPARE(approver->argumentsText(), QStringLiteral("{\n  \"path\": \"/etc/hosts\"\n}"));
        // waiting() leaves out the request being shown: two were made, one is on display, so one
        // waits.
        QCOMPARE(approver->waiting(), 1);
        const int firstNumber = approver->requestNumber();

        QMetaObject::invokeMethod(approver.get(), action.toLatin1().constData());
        QCOMPARE(settled(first), answer);
        // Answering the first request must not spill over to the second, which has only moved up
        // to be shown.
        QVERIFY(!second.answer->has_value());
        QCOMPARE(approver->server(), QStringLiteral("web"));
        QCOMPARE(approver->tool(), QString());
        QVERIFY(approver->requestNumber() != firstNumber);
        QCOMPARE(approver->waiting(), 0);

        approver->allow();
        QCOMPARE(settled(second), ToolApproval::Allow);
        QVERIFY(!approver->isActive());
        // The second arrival counts although the shown request stayed the same, because the number
        // waiting changed.
        QCOMPARE(changed.count(), 4); // two arrivals, two answers
        approver->allow(); // nothing left to answer
    }

    // A stopped turn's request leaves the queue; the one shown stays unless it was that one.
    void cancelledRequestsLeave()
    {
        Asked first = ask(*approver, QStringLiteral("a"), QStringLiteral("one"));
        Asked second = ask(*approver, QStringLiteral("b"), QStringLiteral("two"));
        Asked third = ask(*approver, QStringLiteral("c"), QStringLiteral("three"));

        // Cancelling from the middle of the queue: "a" stays on display and only "c" is left
        // waiting. Cancelling "a" next brings up "c", not the cancelled "b".
        second.token.cancel();
        QCOMPARE(settled(second), ToolApproval::NoAnswer);
        QCOMPARE(approver->server(), QStringLiteral("a"));
        QCOMPARE(approver->waiting(), 1);

        first.token.cancel();
        QCOMPARE(settled(first), ToolApproval::NoAnswer);
        QCOMPARE(approver->server(), QStringLiteral("c"));

        approver->deny();
        QCOMPARE(settled(third), ToolApproval::Deny);
        QVERIFY(!approver->isActive());

        // A token cancelled beforehand gets NoAnswer without the request ever becoming active.
        // waitFor() is called directly because ask() always makes a fresh token.
        CancellationToken stopped;
        stopped.cancel();
        auto late = std::make_shared<std::optional<ToolApproval>>();
        waitFor(*approver, ToolApprovalRequest{QStringLiteral("d"), QStringLiteral("x"), Json()}, stopped, late);
        QVERIFY(tessary::test::spinUntil([&] { return late->has_value(); }, std::chrono::seconds(5)));
        QCOMPARE(*late, ToolApproval::NoAnswer);
        QVERIFY(!approver->isActive());
    }

    // With no window to show it in (never attached, hidden, or closing), nothing is asked.
    void cannotShowWithoutAWindow()
    {
        DialogToolApprover detached;
        Asked unattached = ask(detached, QStringLiteral("a"), QStringLiteral("one"));
        QCOMPARE(settled(unattached), ToolApproval::CannotShow);
        QVERIFY(!detached.isActive());

        Asked open = ask(*approver, QStringLiteral("a"), QStringLiteral("one"));
        Asked queued = ask(*approver, QStringLiteral("b"), QStringLiteral("two"));
        // Hiding the window ends the queued request as well as the shown one, so neither turn is
        // left waiting for a dialog nobody can see.
        window->hide();
        QCOMPARE(settled(open), ToolApproval::CannotShow);
        QCOMPARE(settled(queued), ToolApproval::CannotShow);
        QVERIFY(!approver->isActive());
        Asked whileHidden = ask(*approver, QStringLiteral("c"), QStringLiteral("three"));
        QCOMPARE(settled(whileHidden), ToolApproval::CannotShow);

        window->show();
        Asked beforeDestroyed = ask(*approver, QStringLiteral("d"), QStringLiteral("four"));
        QVERIFY(approver->isActive());
        // Here the window dies before the approver, which must notice, end the open request and
        // refuse later ones.
        window.reset();
        QCOMPARE(settled(beforeDestroyed), ToolApproval::CannotShow);
        Asked afterDestroyed = ask(*approver, QStringLiteral("e"), QStringLiteral("five"));
        QCOMPARE(settled(afterDestroyed), ToolApproval::CannotShow);
    }

    // What is shown reads as the value that is sent: order kept, invisible characters escaped,
    // and a text too long to show says how much is missing.
    void showsTheArgumentsFaithfully_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("shown");
        // "z" comes before "a" in both texts, so sorting the keys would fail this row.
        QTest::newRow("order kept") << R"({"z":1,"a":[true,null]})" << "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    null\n  ]\n}";
        QTest::newRow("right-to-left override") << "{\"f\":\"a\u202Etxt.exe\"}" << "{\n  \"f\": \"a\\u202etxt.exe\"\n}";
        QTest::newRow("zero width and line separator") << "[\"a\u200Bb\u2028c\"]" << "[\n  \"a\\u200bb\\u2028c\"\n]";
        // Characters beyond U+FFFF are escaped as a UTF-16 pair: 0xE0001 - 0x10000 = 0xD0001,
        // whose upper bits give db40 and lower ten bits dc01.
        QTest::newRow("astral format character") << "[\"x\xF3\xA0\x80\x81y\"]" << "[\n  \"x\\udb40\\udc01y\"\n]"; // U+E0001
        QTest::newRow("visible text kept") << "[\"Grüße 👍\"]" << "[\n  \"Grüße 👍\"\n]";
        // U+0007 is written as a JSON escape because JSON forbids it raw inside a string; U+0085
        // is allowed raw and is given as its UTF-8 bytes.
        QTest::newRow("control characters") << "[\"a\\u0007b\xC2\x85\"]" << "[\n  \"a\\u0007b\\u0085\"\n]";
        QTest::newRow("not an object") << "42" << "42";
    }
    void showsTheArgumentsFaithfully()
    {
        QFETCH(QString, json);
        QFETCH(QString, shown);
        QCOMPARE(DialogToolApprover::showableArguments(Json::parse(json.toStdString())), shown);
    }

    // Edited arguments answer the request only once they pass the check: a text that fails it
    // leaves the request waiting, and the value of the text that passes is what the turn gets.
    void editedArgumentsMustPassTheCheck()
    {
        std::optional<ToolApprovalAnswer> answer;
        // The schema asks for an integer "a" and says nothing about other properties, which is why
        // the extra "note" further down is accepted.
        const Json schema = {{"type", "object"}, {"properties", {{"a", {{"type", "integer"}}}}}, {"required", {"a"}}};
        ToolApprovalRequest request{QStringLiteral("calc"), QStringLiteral("add"), Json{{"a", 1}}, schema};
        // ask() keeps only the approval, so this coroutine stores the whole answer, including the
        // edited arguments. It writes through a reference to the local above.
        const auto waiting = [](DialogToolApprover &approver, ToolApprovalRequest request,
                                std::optional<ToolApprovalAnswer> &out) -> QCoro::Task<> {
            out = co_await approver.approve(std::move(request), CancellationToken());
        };
        waiting(*approver, std::move(request), answer);
        QVERIFY(approver->isActive());
        const QString wrong = QStringLiteral(R"({"a": "one"})");
        QCOMPARE(approver->argumentsProblem(wrong), QStringLiteral(R"("a" must be of type integer.)"));
        QVERIFY(!approver->allowEdited(ToolApproval::AllowAlways, wrong));
        // The closing brace is missing, so this text fails as JSON before the schema matters.
        QVERIFY(!approver->allowEdited(ToolApproval::AllowAlways, QStringLiteral("{\"a\": 1")));
        // Only the allowing answers allow: any other value QML might pass answers nothing.
        QVERIFY(!approver->allowEdited(ToolApproval::Deny, QStringLiteral(R"({"a": 7})")));
        // allow() takes the kind of approval as an argument; a value that does not allow must
        // leave the request open, not settle it.
        approver->allow(ToolApproval::NoAnswer);
        approver->allow(ToolApproval::CannotShow);
        QVERIFY(approver->isActive());
        QVERIFY(!answer);
        QVERIFY(approver->allowEdited(ToolApproval::AllowAlways, QStringLiteral(R"({"a": 7, "note": "x"})")));
        QVERIFY(tessary::test::spinUntil([&] { return answer.has_value(); }));
        QCOMPARE(answer->approval, ToolApproval::AllowAlways);
        QVERIFY(answer->editedArguments);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        TESSARY_COMPARE_JSON(*answer->editedArguments, (Json{{"a", 7}, {"note", "x"}}));
    }

    void longArgumentsAreCut()
    {
        const std::string big(DialogToolApprover::MaxShownArguments + 500, 'x');
        const QString shown = DialogToolApprover::showableArguments(Json{{"text", big}});
        QVERIFY(shown.startsWith(QStringLiteral("{\n  \"text\": \"xxx")));
        // The 16 characters around the value are 2 for the brace and newline, 2 of indent, 6 for
        // "text" with its quotes, 2 for the colon and space, 2 for the value's quotes and 2 for
        // the closing newline and brace. With 500 characters over the limit, the note must say
        // 516.
        const qsizetype full = qsizetype(big.size()) + 16; // {\n  "text": "…"\n}
        QVERIFY2(shown.endsWith(QStringLiteral("(%1 more characters not shown)").arg(full - DialogToolApprover::MaxShownArguments)),
                 qPrintable(shown.right(60)));
    }

private:
    std::unique_ptr<QWindow> window;
    std::unique_ptr<DialogToolApprover> approver;
};

TESSARY_TEST_CLASS(DialogToolApproverTest)

#include "dialogtoolapprovertest.moc"
