#include "base/datetime.h"
#include "base/errors.h"
#include "base/freshid.h"
#include "base/json.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace tessary;

class JsonTextTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void textForm_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("string unchanged") << "\"a \\\"quoted\\\" text\"" << "a \"quoted\" text";
        QTest::newRow("integer") << "42" << "42";
        QTest::newRow("negative integer") << "-7" << "-7";
        QTest::newRow("real") << "1.5" << "1.5";
        QTest::newRow("real holding an integer") << "2.0" << "2.0";
        QTest::newRow("true") << "true" << "true";
        QTest::newRow("null") << "null" << "null";
        QTest::newRow("array") << R"([1, "a", null, true])" << "[1, a, null, true]";
        QTest::newRow("object keeps order") << R"({"z": 1, "a": {"k": [2]}})" << "{z: 1, a: {k: [2]}}";
        QTest::newRow("empty containers") << R"({"a": [], "b": {}})" << "{a: [], b: {}}";
        QTest::newRow("unicode") << R"("grüße ✓")" << QString::fromUtf8("grüße ✓");
    }
    void textForm()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        QCOMPARE(tessary::textForm(*parseJson(json.toUtf8())), expected);
    }

    void parseInteger_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("number") << "12" << true << qint64(12);
        QTest::newRow("text") << R"("12")" << true << qint64(12);
        QTest::newRow("negative text") << R"("-32601")" << true << qint64(-32601);
        QTest::newRow("plus sign") << R"("+5")" << true << qint64(5);
        QTest::newRow("fraction") << "12.5" << false << qint64(0);
        QTest::newRow("real holding an integer") << "12.0" << false << qint64(0);
        QTest::newRow("word") << R"("abc")" << false << qint64(0);
        QTest::newRow("null") << "null" << false << qint64(0);
        QTest::newRow("empty text") << R"("")" << false << qint64(0);
        QTest::newRow("lone sign") << R"("-")" << false << qint64(0);
        QTest::newRow("too large") << R"("99999999999999999999")" << false << qint64(0);
    }
    void parseInteger()
    {
        QFETCH(QString, json);
        QFETCH(bool, valid);
        QFETCH(qint64, expected);
        const auto parsed = tessary::parseInteger(*parseJson(json.toUtf8()));
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, expected);
    }

    void compactAndIndentedKeepOrder()
    {
        const Json value = *parseJson(R"({"type": "object", "properties": {"b": 1, "a": [true, null]}})");
        QCOMPARE(compactJson(value), QStringLiteral(R"({"type":"object","properties":{"b":1,"a":[true,null]}})"));
        QCOMPARE(indentedJson(value), QStringLiteral("{\n  \"type\": \"object\",\n  \"properties\": {\n    \"b\": 1,\n"
                                                     "    \"a\": [\n      true,\n      null\n    ]\n  }\n}"));
    }

    void parseBoundsDepth_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("error");
        const auto arrays = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
        const auto objects = [](int depth) { return QByteArray("{\"a\":").repeated(depth - 1) + "{}" + QByteArray(depth - 1, '}'); };
        const QString tooDeep = QStringLiteral("JSON nested deeper than 512 levels");
        QTest::newRow("arrays at the bound") << arrays(512) << true << QString();
        QTest::newRow("arrays one past the bound") << arrays(513) << false << tooDeep;
        QTest::newRow("objects at the bound") << objects(512) << true << QString();
        QTest::newRow("objects one past the bound") << objects(513) << false << tooDeep;
        QTest::newRow("70,000 open arrays") << QByteArray(70'000, '[') << false << tooDeep;
        QTest::newRow("deep inside a message")
            << QByteArray(R"({"jsonrpc":"2.0","method":"n","params":)") + arrays(600) + "}" << false << tooDeep;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"a\":1}") << true << QString();
        QTest::newRow("not json") << QByteArray("{not json") << false << QStringLiteral("parse error");
        QTest::newRow("empty") << QByteArray() << false << QStringLiteral("parse error");
    }
    void parseBoundsDepth()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QFETCH(QString, error);
        JsonParseError failure;
        const auto parsed = parseJson(json, &failure);
        QCOMPARE(parsed.has_value(), valid);
        if (valid) {
            // A tree at the bound can be printed and copied (both recurse once per level).
            const Json copy = *parsed;
            QCOMPARE(compactJson(copy).toUtf8(), json.startsWith("\xEF") ? json.mid(3) : json);
        } else {
            QVERIFY2(failure.message.startsWith(error), qPrintable(failure.message));
            QCOMPARE(failure.kind == JsonParseError::Kind::tooDeep, error.startsWith(QLatin1String("JSON nested")));
        }
    }

    void dateTimeWrite_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("written");
        QTest::newRow("utc millis") << "2024-05-06T07:08:09.010Z" << "2024-05-06T07:08:09.010Z";
        QTest::newRow("micros kept") << "2024-05-06T07:08:09.010203Z" << "2024-05-06T07:08:09.010203Z";
        QTest::newRow("no fraction") << "2024-05-06T07:08:09Z" << "2024-05-06T07:08:09.000Z";
        QTest::newRow("date only is local") << "2024-05-06" << "2024-05-06T00:00:00.000";
        QTest::newRow("space separator") << "2024-05-06 07:08" << "2024-05-06T07:08:00.000";
        QTest::newRow("offset converts to utc") << "2024-05-06T07:08:09+02:00" << "2024-05-06T05:08:09.000Z";
        QTest::newRow("before 1970") << "1969-12-31T23:59:59.999Z" << "1969-12-31T23:59:59.999Z";
        QTest::newRow("small year") << "0042-01-01T00:00:00Z" << "0042-01-01T00:00:00.000Z";
    }
    void dateTimeWrite()
    {
        QFETCH(QString, input);
        QFETCH(QString, written);
        const auto parsed = DateTime::parse(input);
        QVERIFY(parsed.has_value());
        QCOMPARE(parsed->toIsoString(), written);
        QCOMPARE(DateTime::parse(written), parsed);
    }

    void dateTimeRejects_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("word") << "yesterday";
        QTest::newRow("null text") << "null";
        QTest::newRow("number") << "0";
        QTest::newRow("empty") << "";
        QTest::newRow("trailing garbage") << "2024-05-06T07:08:09Zx";
    }
    void dateTimeRejects()
    {
        QFETCH(QString, input);
        QVERIFY(!DateTime::parse(input).has_value());
    }

    void errorTextForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("timeout") << TimeoutError("Request timed out: init-1").text() << "TimeoutException: Request timed out: init-1";
        QTest::newRow("invalid argument") << InvalidArgumentError("Message ID is required!").text() << "Invalid argument(s): Message ID is required!";
        QTest::newRow("bad state") << BadStateError("closed").text() << "Bad state: closed";
        QTest::newRow("general") << GeneralError("boom").text() << "Exception: boom";
        QTest::newRow("llm") << LLMException("network_error", 400, "Connection refused").text()
                             << "LLMException: network_error (400) - Connection refused";
        QTest::newRow("foreign exception")
            << errorText(std::make_exception_ptr(std::runtime_error("disk full"))) << "Exception: disk full";
        QTest::newRow("own exception through errorText")
            << errorText(std::make_exception_ptr(BadStateError("x"))) << "Bad state: x";
    }
    void errorTextForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    void freshIdsAreVersion4AndUnique()
    {
        static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        for (int i = 0; i < 10000; ++i) {
            const QString id = freshId();
            QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 10000);
    }
};

TESSARY_TEST_CLASS(JsonTextTest)
#include "jsontexttest.moc"
