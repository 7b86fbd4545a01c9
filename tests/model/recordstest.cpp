/*
 * Checks how chat messages, tool calls, function calls and conversations are read from JSON and
 * written back. Literals go through json() into a record's fromJson, and the tests then look at
 * the fields or at the text toJson gives. Reading is lenient with odd scalars, which turn into
 * defaults or text, but a container of the wrong type throws RecordFormatError. The tests share no
 * state, so their order does not matter. A function with a _data partner runs once for each row of
 * it.
 */
#include "model/chatmessage.h"
#include "model/conversation.h"
#include "model/recordjson.h"
#include "support/jsoncompare.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;

namespace {
// The text has to be valid JSON, because the parse result is dereferenced without a check.
Json json(const char *text)
{
    return *parseJson(text);
}
} // namespace

class RecordsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roleNamesAndLookup()
    {
        QCOMPARE(roleName(MessageRole::loading), QStringLiteral("loading"));
        QCOMPARE(rolePrintable(MessageRole::user), QStringLiteral("MessageRole.user"));
        QCOMPARE(roleFromName(QStringLiteral("tool")), MessageRole::tool);
        // Lookup is case-sensitive and reports an unknown name as no value; the fallback to
        // assistant belongs to ChatMessage::fromJson, as the rows of messageRole show.
        QVERIFY(!roleFromName(QStringLiteral("Tool")).has_value());
    }

    void messageRole_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("role");
        QTest::newRow("lower-case error") << R"({"role":"error"})" << int(MessageRole::error);
        QTest::newRow("capitals give assistant") << R"({"role":"ERROR"})" << int(MessageRole::assistant);
        QTest::newRow("missing gives assistant") << "{}" << int(MessageRole::assistant);
        QTest::newRow("null gives assistant") << R"({"role":null})" << int(MessageRole::assistant);
        QTest::newRow("number gives assistant") << R"({"role":1})" << int(MessageRole::assistant);
        QTest::newRow("system") << R"({"role":"system"})" << int(MessageRole::system);
    }
    void messageRole()
    {
        QFETCH(QString, input);
        QFETCH(int, role);
        // The role travels through the table as an int, which Qt's meta-type system knows already,
        // and is cast back only for the comparison.
        QCOMPARE(ChatMessage::fromJson(json(input.toUtf8().constData())).role, MessageRole(role));
    }

    // A message built in code leaves its unset members out of the JSON, the tool call list and the
    // metadata included. One that was read differs: fromJson fills those two in, so they are
    // written even when empty.
    void messageWithRoleAndContentWritesTwoKeys()
    {
        ChatMessage message;
        message.role = MessageRole::user;
        message.content = QStringLiteral("hi");
        QCOMPARE(compactJson(message.toJson()), QStringLiteral(R"({"role":"user","content":"hi"})"));
    }

    void messageRoundTripKeepsKeyOrder()
    {
        const Json stored = json(R"({"id":"m1","conversation":"c1","role":"assistant","content":"x","name":"n","tool_calls":[{"id":"t1","type":"function","function":{"name":"echo","description":"d","parameters":{"type":"object"},"arguments":"[1]"}}],"tool_call_id":"t0","metadata":{"k":[1,2]}})");
        TESSARY_COMPARE_JSON(ChatMessage::fromJson(stored).toJson(), stored);
        // Members given in another order are written back in the record's order.
        const Json shuffled = json(R"({"content":"x","role":"user","id":"m"})");
        // Compared as text because the order of the keys is the point: content, role, id goes in
        // and id, role, content comes out, followed by the two containers that reading adds.
        QCOMPARE(compactJson(ChatMessage::fromJson(shuffled).toJson()),
                 QStringLiteral(R"({"id":"m","role":"user","content":"x","tool_calls":[],"metadata":{}})"));
    }

    // Reading {} gives the assistant role, an empty list and an empty map, while the missing
    // content stays unset and is not written as null.
    void emptyObjectGainsEmptyListAndMap()
    {
        const ChatMessage message = ChatMessage::fromJson(Json::object());
        QVERIFY(!message.content.has_value());
        QCOMPARE(compactJson(message.toJson()), QStringLiteral(R"({"role":"assistant","tool_calls":[],"metadata":{}})"));
    }

    // An id that is not a string is converted instead of refused: 42 becomes "42". An object takes
    // a display form with unquoted keys, {a: 1}, which is not JSON, and a string keeps its outer
    // spaces.
    void textFieldsTakeTextForm_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("id");
        QTest::newRow("number") << R"({"id":42})" << "42";
        QTest::newRow("true") << R"({"id":true})" << "true";
        QTest::newRow("object") << R"({"id":{"a":1}})" << "{a: 1}";
        QTest::newRow("untrimmed text") << R"({"id":"  x  "})" << "  x  ";
    }
    void textFieldsTakeTextForm()
    {
        QFETCH(QString, input);
        QFETCH(QString, id);
        QCOMPARE(ChatMessage::fromJson(json(input.toUtf8().constData())).id, id);
    }

    void readersFailOnWrongContainerTypes_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("input");
        QTest::newRow("tool_calls not an array") << "message" << R"({"tool_calls":{}})";
        QTest::newRow("tool_calls element not an object") << "message" << R"({"tool_calls":["x"]})";
        QTest::newRow("metadata a text") << "message" << R"({"metadata":"x"})";
        // The fault sits two levels down, so this row shows that an error from the nested function
        // passes up through the tool call and out of the message reader.
        QTest::newRow("nested function a text") << "message" << R"({"tool_calls":[{"function":"x"}]})";
        QTest::newRow("function a text") << "toolcall" << R"({"function":"x"})";
        QTest::newRow("parameters an array") << "function" << R"({"parameters":[]})";
    }
    void readersFailOnWrongContainerTypes()
    {
        QFETCH(QString, record);
        QFETCH(QString, input);
        const Json value = json(input.toUtf8().constData());
        // The record column picks the reader. Names other than these two fall through to
        // FunctionCall, so a further kind of record needs a branch of its own.
        if (record == QLatin1String("message"))
            QVERIFY_THROWS_EXCEPTION(RecordFormatError, ChatMessage::fromJson(value));
        else if (record == QLatin1String("toolcall"))
            QVERIFY_THROWS_EXCEPTION(RecordFormatError, ToolCall::fromJson(value));
        else
            QVERIFY_THROWS_EXCEPTION(RecordFormatError, FunctionCall::fromJson(value));
    }

    // Null counts as absent here, unlike the text in the rows above, which throws. Absent members
    // are left out on writing, so the null does not come back and only the id remains.
    void nullFunctionReadsEmpty()
    {
        const ToolCall call = ToolCall::fromJson(json(R"({"id":"t","function":null})"));
        QVERIFY(!call.function.has_value());
        QCOMPARE(compactJson(call.toJson()), QStringLiteral(R"({"id":"t"})"));
    }

    // Unlike a message, a conversation writes its unset dates as null instead of dropping them,
    // and its id goes under the key "_id".
    void conversationWritesAllFourKeys()
    {
        Conversation conversation;
        conversation.id = QStringLiteral("c1");
        conversation.title = QStringLiteral("Trip");
        QCOMPARE(compactJson(conversation.toJson()),
                 QStringLiteral(R"({"_id":"c1","title":"Trip","createdAt":null,"updatedAt":null})"));
        QVERIFY(Conversation().isNone());
        QVERIFY(!conversation.isNone());
    }

    void conversationDates_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("createdAt"); // empty: no date
        QTest::newRow("utc date") << R"({"createdAt":"2024-01-02T03:04:05.006Z"})" << "2024-01-02T03:04:05.006Z";
        QTest::newRow("word") << R"({"createdAt":"soon"})" << "";
        // A number is not taken as a time since the epoch: 0 gives no date, just as an unreadable
        // word does, and neither throws.
        QTest::newRow("number zero") << R"({"createdAt":0})" << "";
        QTest::newRow("missing") << "{}" << "";
        QTest::newRow("null") << R"({"createdAt":null})" << "";
    }
    void conversationDates()
    {
        QFETCH(QString, input);
        QFETCH(QString, createdAt);
        const Conversation conversation = Conversation::fromJson(json(input.toUtf8().constData()));
        QCOMPARE(conversation.createdAt ? conversation.createdAt->toIsoString() : QString(), createdAt);
    }

    void conversationRoundTrip_data()
    {
        QTest::addColumn<QString>("stored");
        // The fraction has six digits, so the round trip fails if dates are cut to milliseconds:
        // .006007 must not come back as .006.
        QTest::newRow("four keys")
            << R"({"_id":"c","title":"t","createdAt":"2024-01-02T03:04:05.006007Z","updatedAt":null})";
        // The pinned flag and the model are written only when set, which is why this row carries
        // them and the four-key record above comes back without them.
        QTest::newRow("pinned with a model")
            << R"({"_id":"c","title":"t","createdAt":null,"updatedAt":null,"pinned":true,)"
               R"("model":{"name":"Work","provider":"OpenAI","model":"m-1"}})";
    }
    void conversationRoundTrip()
    {
        QFETCH(QString, stored);
        const Json value = json(stored.toUtf8().constData());
        TESSARY_COMPARE_JSON(Conversation::fromJson(value).toJson(), value);
    }

    // The keys added later: records without them, or with odd values, still read.
    void conversationLaterKeys()
    {
        QVERIFY(!Conversation::fromJson(json(R"({"_id":"c"})")).pinned);
        // Only the container rule is strict for these keys: a text for pinned reads as false and a
        // null model as none, but an array for the model throws.
        QVERIFY(!Conversation::fromJson(json(R"({"_id":"c","pinned":"yes"})")).pinned);
        QVERIFY(!Conversation::fromJson(json(R"({"_id":"c","model":null})")).model);
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, Conversation::fromJson(json(R"({"_id":"c","model":[1]})")));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output is included below, after the
// class is complete.
TESSARY_TEST_CLASS(RecordsTest)
#include "recordstest.moc"
