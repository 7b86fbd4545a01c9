// Reply readings of the five clients: whole replies (parseResponse) and stream records
// (parseStreamChunk and the frame reading around it), described field by field.

#include "llm/llmclient.h"
#include "llmreplycases.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;

namespace {

QString optional(const char *key, const std::optional<QString> &value)
{
    return value ? QStringLiteral(" %1=%2").arg(QLatin1String(key), *value) : QString();
}

QString optional(const char *key, const std::optional<qint64> &value)
{
    return value ? QStringLiteral(" %1=%2").arg(QLatin1String(key)).arg(*value) : QString();
}

// Only the fields that are present, in a fixed order.
QString describe(const LlmResponse &r)
{
    QString text = r.isDelta ? QStringLiteral("delta") : QStringLiteral("whole");
    text += optional("id", r.id) + optional("object", r.object) + optional("model", r.model);
    if (r.created)
        text += QStringLiteral(" created=") + r.created->toIsoString();
    if (!r.choices) {
        text += QStringLiteral(" choices=none");
    } else {
        for (const LlmChoice &c : *r.choices) {
            text += QStringLiteral(" {");
            if (!c.message) {
                text += QStringLiteral("no message");
            } else {
                const ChatMessage &m = *c.message;
                text += m.role ? QStringLiteral("role=") + roleName(*m.role) : QStringLiteral("role=none");
                text += optional("content", m.content) + optional("name", m.name) + optional("callId", m.toolCallId);
                if (m.toolCalls) {
                    for (const ToolCall &call : *m.toolCalls)
                        text += QStringLiteral(" call=") + compactJson(call.toJson());
                }
            }
            text += optional("index", c.index) + optional("finish", c.finishReason) + QLatin1Char('}');
        }
    }
    if (r.usage) {
        const LlmUsage &u = *r.usage;
        text += QStringLiteral(" usage=") + optional("p", u.promptTokens) + optional("c", u.completionTokens)
            + optional("t", u.totalTokens) + optional("in", u.inputTokens) + optional("out", u.outputTokens);
    }
    return text;
}


} // namespace

class LlmReplyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wholeReply_data() { tessary::test::addWholeReplyRows(); }
    void wholeReply()
    {
        QFETCH(int, provider);
        QFETCH(QString, json);
        QFETCH(QString, expected);
        const auto client = createLlmClient(QStringLiteral("k"), QString(), QStringLiteral("m"), LLMProvider(provider));
        const Json parsed = Json::parse(json.toStdString());
        if (expected == QLatin1String("throws")) {
            QVERIFY_THROWS_EXCEPTION(std::exception, client->parseResponse(parsed));
            return;
        }
        QCOMPARE(describe(client->parseResponse(parsed)), expected);
    }

    void streamRecord_data() { tessary::test::addStreamRecordRows(); }
    void streamRecord()
    {
        QFETCH(int, provider);
        QFETCH(QString, event);
        QFETCH(QString, json);
        QFETCH(QString, expected);
        const auto client = createLlmClient(QStringLiteral("k"), QString(), QStringLiteral("m"), LLMProvider(provider));
        std::optional<LlmResponse> record;
        try {
            record = client->readStreamFrame({event.toUtf8(), json.toUtf8()}).record;
        } catch (const LLMException &error) {
            QCOMPARE(QStringLiteral("%1 %2 %3").arg(error.message()).arg(error.statusCode()).arg(error.details()), expected);
            return;
        } catch (const std::exception &) {
            record.reset(); // the stream skips a frame its reading cannot take
        }
        QCOMPARE(record ? describe(*record) : QStringLiteral("skipped"), expected);
    }
};

TESSARY_TEST_CLASS(LlmReplyTest)
#include "llmreplytest.moc"
