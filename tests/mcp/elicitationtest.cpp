/*
 * Checks the two halves of asking a user on a server's behalf: the form and the queue. The form
 * tests build an ElicitationForm from a JSON schema, then ask it for problems in an answer, for
 * its defaults, or for the value of typed text. They are plain synchronous calls, mostly driven by
 * data rows of JSON text. The queue tests put an ElicitationQueue in front of a test elicitor
 * whose questions stay open until the test answers them, and turn the event loop after each answer
 * or stop so that waiting coroutines can go on.
 */
#include "mcp/elicitationform.h"
#include "mcp/elicitationqueue.h"
#include "testelicitor.h"

#include "base/errors.h"
#include "support/coroutinetest.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;
using namespace tessary::mcp;

namespace {

// Builds the smallest schema of a form: an object with one property. schemaWith("f",
// {"type":"integer"}) gives {"type":"object","properties":{"f":{"type":"integer"}}}.
Json schemaWith(const char *name, Json property, bool required = false)
{
    Json schema{{"type", "object"}, {"properties", {{name, std::move(property)}}}};
    // The "required" list is written only when asked for, so the default also covers schemas that
    // lack it.
    if (required)
        schema["required"] = Json::array({name});
    return schema;
}

// The reference is good only as long as the form lives, so callers keep the form in a local and do
// not pass a temporary.
const ElicitationField &onlyField(const ElicitationForm &form)
{
    Q_ASSERT(form.fields().size() == 1);
    return form.fields().first();
}

} // namespace

// A server's form: read from its schema, typed answers turned into values, answers checked.
class ElicitationFormTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Property and value are JSON text, so quotes count: 5 is a number and "5" in quotes is a
    // string. The last column says whether the value should pass.
    void problemsOfValues_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("fits");
        const auto row = [](const char *name, const char *property, const char *value, bool fits) {
            QTest::newRow(name) << QString::fromUtf8(property) << QString::fromUtf8(value) << fits;
        };
        row("text", R"({"type":"string"})", R"("anything")", true);
        row("text not a number", R"({"type":"string"})", "5", false);
        row("text too short", R"({"type":"string","minLength":3})", R"("ab")", false);
        row("text too long", R"({"type":"string","maxLength":3})", R"("abcd")", false);
        // Both bounds are inclusive: two characters pass a minimum and a maximum of 2.
        row("text at its bounds", R"({"type":"string","minLength":2,"maxLength":2})", R"("ab")", true);
        row("email", R"({"type":"string","format":"email"})", R"("a@b.org")", true);
        // An address needs more than a name and an @: the domain "b" without a dot is refused,
        // "b.org" above is accepted.
        row("email without domain", R"({"type":"string","format":"email"})", R"("a@b")", false);
        row("uri", R"({"type":"string","format":"uri"})", "\"https://host.test/x\"", true);
        row("uri without scheme", R"({"type":"string","format":"uri"})", R"("host.test")", false);
        row("date", R"({"type":"string","format":"date"})", R"("2026-02-28")", true);
        // The shape is right but February has no 30th day, so the check has to go by the calendar
        // and not by the pattern alone.
        row("date that does not exist", R"({"type":"string","format":"date"})", R"("2026-02-30")", false);
        row("date-time", R"({"type":"string","format":"date-time"})", R"("2026-02-28T10:00:00Z")", true);
        // The maximum itself is allowed: 100 passes here and 101 fails in the next row.
        row("integer", R"({"type":"integer","minimum":1,"maximum":100})", "100", true);
        row("integer past its maximum", R"({"type":"integer","minimum":1,"maximum":100})", "101", false);
        row("integer with a fraction", R"({"type":"integer"})", "1.5", false);
        row("number below its minimum", R"({"type":"number","minimum":0})", "-0.1", false);
        // An answer's text is not converted to a number. Conversion belongs to valueFromText(),
        // which runs before an answer is made.
        row("number as text", R"({"type":"number"})", R"("3")", false);
        row("boolean", R"({"type":"boolean"})", "false", true);
        row("boolean as text", R"({"type":"boolean"})", R"("yes")", false);
        row("choice", R"({"type":"string","enum":["a","b"]})", R"("b")", true);
        row("choice not offered", R"({"type":"string","enum":["a","b"]})", R"("c")", false);
        row("titled choice by value", R"({"type":"string","oneOf":[{"const":"h1","title":"Hero"}]})", R"("h1")", true);
        // In an answer only the "const" value counts. The title is accepted solely from typed
        // text, as valuesFromText_data() shows.
        row("titled choice by title", R"({"type":"string","oneOf":[{"const":"h1","title":"Hero"}]})", R"("Hero")",
            false);
        // Two picks reach maxItems of 2 and still pass; the next row's three go past it.
        row("multiple choice", R"({"type":"array","items":{"enum":["x","y","z"]},"maxItems":2})", R"(["x","z"])", true);
        row("multiple choice past its count", R"({"type":"array","items":{"enum":["x","y","z"]},"maxItems":2})",
            R"(["x","y","z"])", false);
        // The options come from "anyOf" here instead of "enum", and an empty list falls short of
        // the one item asked for.
        row("multiple choice too few", R"({"type":"array","items":{"anyOf":[{"const":"x"}]},"minItems":1})", "[]",
            false);
        row("multiple choice not offered", R"({"type":"array","items":{"enum":["x"]}})", R"(["q"])", false);
    }

    // Each row's property becomes the single field "f", and its value becomes the member "f" of
    // the answer.
    void problemsOfValues()
    {
        QFETCH(QString, property);
        QFETCH(QString, value);
        QFETCH(bool, fits);
        const ElicitationForm form = ElicitationForm::fromSchema(schemaWith("f", Json::parse(property.toStdString())));
        const Json content{{"f", Json::parse(value.toStdString())}};
        const auto problems = form.problems(content);
        // Problems are keyed by field name, so a failing row prints what was said about "f". The
        // text is empty when a misfit went unnoticed.
        QVERIFY2(problems.isEmpty() == fits, qPrintable(problems.value(QStringLiteral("f"))));
    }

    // Required fields must be there, optional ones may be left out, and a member the form does
    // not have is refused.
    void requiredAndUnknownFields()
    {
        Json schema = schemaWith("name", Json{{"type", "string"}}, true);
        // Added after "name", so it becomes the second field: fields keep the order of the
        // schema's properties, and the indexes below depend on that.
        schema["properties"]["age"] = Json{{"type", "integer"}};
        const ElicitationForm form = ElicitationForm::fromSchema(schema);
        QVERIFY(form.fields().at(0).required && !form.fields().at(1).required);
        QVERIFY(form.problems(Json{{"name", "Ann"}}).isEmpty());
        // A missing required field is reported under its own name, like an unknown member below,
        // so a dialog can put the message next to the right entry.
        QVERIFY(form.problems(Json{{"age", 3}}).contains(QStringLiteral("name")));
        QVERIFY(form.problems(Json{{"name", "Ann"}, {"extra", 1}}).contains(QStringLiteral("extra")));
        // An answer that is no object at all is a problem too, even though no single field is to
        // blame.
        QVERIFY(!form.problems(Json::array()).isEmpty());
    }

    // Defaults are what a scripted answer sends; one that does not fit its field is dropped.
    void defaults()
    {
        // Six fields have a fitting default. "bad" offers 3 where at least 10 is asked, and "none"
        // has no default.
        const Json schema = Json::parse(R"({"type":"object","properties":{
            "name":{"type":"string","default":"John Doe"},
            "age":{"type":"integer","default":30},
            "score":{"type":"number","default":95.5},
            "status":{"type":"string","enum":["active","inactive"],"default":"active"},
            "verified":{"type":"boolean","default":true},
            "tags":{"type":"array","items":{"enum":["a","b"]},"default":["b"]},
            "bad":{"type":"integer","minimum":10,"default":3},
            "none":{"type":"string"}}})");
        const ElicitationForm form = ElicitationForm::fromSchema(schema);
        // All eight fields stay: a default that does not fit costs only the default, not the field
        // or the form.
        QCOMPARE(form.fields().size(), 8);
        const Json expected = Json::parse(
            R"({"name":"John Doe","age":30,"score":95.5,"status":"active","verified":true,"tags":["b"]})");
        // Compared as text, so the order of the members counts as well and must follow the schema.
        QCOMPARE(compactJson(form.defaults()), compactJson(expected));
        // The two fields without a default are not required, so the defaults by themselves make a
        // valid answer.
        QVERIFY(form.problems(form.defaults()).isEmpty());
    }

    // Titles of options come in two forms: "enumNames" beside "enum", paired by position, or a
    // title next to each "const".
    void titlesAndChoices()
    {
        const Json schema = Json::parse(R"({"type":"object","properties":{
            "pet":{"type":"string","title":"Pet","enum":["p1","p2"],"enumNames":["Cats","Dogs"]},
            "fish":{"type":"array","items":{"anyOf":[{"const":"f1","title":"Tuna"},{"const":"f2","title":"Trout"}]}}}})");
        const ElicitationForm form = ElicitationForm::fromSchema(schema);
        const ElicitationField &pet = form.fields().at(0);
        QCOMPARE(pet.title, QStringLiteral("Pet"));
        QCOMPARE(pet.kind, ElicitationField::Kind::Choice);
        // "p2" is the second value and takes the second name, "Dogs"; a shift by one would give
        // "Cats".
        QCOMPARE(pet.optionTitle(QStringLiteral("p2")), QStringLiteral("Dogs"));
        const ElicitationField &fish = form.fields().at(1);
        QCOMPARE(fish.title, QStringLiteral("fish")); // no title: its name
        QCOMPARE(fish.kind, ElicitationField::Kind::MultiChoice);
        QCOMPARE(fish.options.size(), 2);
    }

    // Forms a flat dialog cannot show are refused as a whole.
    void refusedSchemas_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::newRow("no object") << QStringLiteral(R"({"type":"string"})");
        QTest::newRow("nested object") << QStringLiteral(R"({"type":"object","properties":{"a":{"type":"object"}}})");
        QTest::newRow("array of text") << QStringLiteral(
            R"({"type":"object","properties":{"a":{"type":"array","items":{"type":"string"}}}})");
        // The declared type is text but the options are numbers, and the form is refused instead
        // of turning them into text.
        QTest::newRow("choice of numbers")
            << QStringLiteral(R"({"type":"object","properties":{"a":{"type":"string","enum":[1,2]}}})");
        QTest::newRow("no type") << QStringLiteral(R"({"type":"object","properties":{"a":{}}})");
        QString many = QStringLiteral(R"({"type":"object","properties":{)");
        // Runs up to and including maxFields, which makes exactly one field more than a form may
        // have.
        for (int i = 0; i <= ElicitationForm::maxFields; ++i)
            many += QStringLiteral(R"("f%1":{"type":"string"},)").arg(i);
        // Removes the comma after the last field. With it the text would fail to parse, and the
        // test would see a parse error instead of the refusal it expects.
        many.chop(1);
        QTest::newRow("too many fields") << many + QStringLiteral("}}");
    }

    void refusedSchemas()
    {
        QFETCH(QString, schema);
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, ElicitationForm::fromSchema(Json::parse(schema.toStdString())));
    }

    // What a terminal user types becomes the field's value (or is refused).
    void valuesFromText_data()
    {
        // An empty third column means that the text is refused, which is not the same as the word
        // null in the last row.
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("value"); // JSON; empty: refused
        // Blanks around the number are ignored. The next row's 4.2 is refused and not rounded to
        // 4.
        QTest::newRow("integer") << QStringLiteral(R"({"type":"integer"})") << QStringLiteral(" 42 ")
                                 << QStringLiteral("42");
        QTest::newRow("integer with a fraction")
            << QStringLiteral(R"({"type":"integer"})") << QStringLiteral("4.2") << QString();
        QTest::newRow("number") << QStringLiteral(R"({"type":"number"})") << QStringLiteral("3.5")
                                << QStringLiteral("3.5");
        // The answer is matched without regard to case.
        QTest::newRow("yes") << QStringLiteral(R"({"type":"boolean"})") << QStringLiteral("Yes")
                             << QStringLiteral("true");
        QTest::newRow("maybe") << QStringLiteral(R"({"type":"boolean"})") << QStringLiteral("maybe") << QString();
        // The user types what is shown, here in another case, and gets the value behind it:
        // "superman" becomes "h1".
        QTest::newRow("choice by title") << QStringLiteral(
            R"({"type":"string","oneOf":[{"const":"h1","title":"Superman"}]})")
                                         << QStringLiteral("superman") << QStringLiteral(R"("h1")");
        // The text is split at commas and each part is trimmed and matched without regard to case.
        // The values come back spelled as in the schema, so "piano" becomes "Piano".
        QTest::newRow("choices") << QStringLiteral(R"({"type":"array","items":{"enum":["Piano","Drums"]}})")
                                 << QStringLiteral("piano, Drums") << QStringLiteral(R"(["Piano","Drums"])");
        // One unknown part refuses the whole text; the known "Piano" is not kept by itself.
        QTest::newRow("choices with an unknown one") << QStringLiteral(R"({"type":"array","items":{"enum":["Piano"]}})")
                                                     << QStringLiteral("Piano, Harp") << QString();
        // Blank text gives JSON null, meaning no value for this field, whereas refused text gives
        // no result at all.
        QTest::newRow("empty: left out") << QStringLiteral(R"({"type":"integer"})") << QStringLiteral("  ")
                                         << QStringLiteral("null");
    }

    void valuesFromText()
    {
        QFETCH(QString, property);
        QFETCH(QString, typed);
        QFETCH(QString, value);
        const ElicitationForm form = ElicitationForm::fromSchema(schemaWith("f", Json::parse(property.toStdString())));
        const std::optional<Json> parsed = ElicitationForm::valueFromText(onlyField(form), typed);
        // For refused text the parser must return nothing, and there is no value left to compare.
        if (value.isEmpty()) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(compactJson(*parsed), compactJson(Json::parse(value.toStdString())));
    }
};

namespace {

QString messageOf(const ElicitationRequest &request)
{
    return request.message;
}

} // namespace

// Several questions at once are asked one after another.
class ElicitationQueueTest : public QObject
{
    Q_OBJECT

    static void ask(ElicitationQueue &queue, const QString &message, CancellationToken token,
        std::shared_ptr<std::optional<ElicitationAnswer::Action>> out)
    {
        // Starts one question and returns without waiting. The answer's action is put into out
        // later, so an empty optional means that the question is still open.
        ElicitationRequest request;
        request.message = message;
        // All state goes in as parameters, since the temporary closure is gone while the coroutine
        // still waits. The shared pointer keeps the result alive, but the queue is passed as a
        // bare pointer and has to outlive the question.
        [](ElicitationQueue *queue, ElicitationRequest request, CancellationToken token,
            std::shared_ptr<std::optional<ElicitationAnswer::Action>> out) -> QCoro::Task<> {
            // A stopped question comes back as an ordinary answer with the action Cancel, so no
            // exception has to be caught here.
            const ElicitationAnswer answer = co_await queue->elicit(std::move(request), token);
            *out = answer.action;
        }(&queue, std::move(request), token, out);
    }

private Q_SLOTS:
    // Follows three questions through the queue: the first is shown, the second is stopped while
    // it waits, and the third moves up once the first is answered.
    void oneAtATimeInOrder()
    {
        auto inner = std::make_shared<test::TestElicitor>();
        ElicitationQueue queue(inner);
        auto first = std::make_shared<std::optional<ElicitationAnswer::Action>>();
        auto second = std::make_shared<std::optional<ElicitationAnswer::Action>>();
        auto third = std::make_shared<std::optional<ElicitationAnswer::Action>>();
        CancellationToken stopSecond;
        // An empty token cannot be stopped by this test; only the second question gets one that it
        // holds on to.
        ask(queue, QStringLiteral("first"), {}, first);
        ask(queue, QStringLiteral("second"), stopSecond, second);
        ask(queue, QStringLiteral("third"), {}, third);
        // The first question reaches the inner elicitor within ask() itself, as no event loop has
        // run yet. waiting() leaves it out and counts the two behind it.
        QCOMPARE(inner->asked.size(), std::size_t(1));
        QCOMPARE(queue.waiting(), 2);

        // Stopped while it waits: answered "cancel" and never shown.
        stopSecond.cancel();
        QVERIFY(test::spinUntil([&] { return second->has_value(); }));
        QCOMPARE(**second, ElicitationAnswer::Action::Cancel);
        // Stopping a waiting question must not let the next one through, because the first is
        // still on show.
        QCOMPARE(inner->asked.size(), std::size_t(1));

        // Answering the first question frees the place, and the stopped second one has to be
        // passed over.
        inner->asked[0].answer.setValue(ElicitationAnswer::decline());
        // Waits for both effects, the first caller's answer and the next question, without relying
        // on which comes first.
        QVERIFY(test::spinUntil([&] { return first->has_value() && inner->asked.size() == 2; }));
        QCOMPARE(**first, ElicitationAnswer::Action::Decline);
        QCOMPARE(messageOf(inner->asked[1].request), QStringLiteral("third"));
        inner->asked[1].answer.setValue(ElicitationAnswer::accept(Json::object()));
        QVERIFY(test::spinUntil([&] { return third->has_value(); }));
        QCOMPARE(**third, ElicitationAnswer::Action::Accept);
        QCOMPARE(queue.waiting(), 0);
    }
};

TESSARY_TEST_CLASS(ElicitationFormTest)
TESSARY_TEST_CLASS(ElicitationQueueTest)
#include "elicitationtest.moc"
