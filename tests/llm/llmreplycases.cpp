// Reply cases for LlmReplyTest, kept out of the test class's file so that moc never reads their
// JSON texts.

#include "llmreplycases.h"

#include "llm/llmprovider.h"

#include <QDateTime>
#include <QTimeZone>
#include <QTest>

using namespace tessary;

namespace tessary::test {

QString localIso(qint64 seconds)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::systemTimeZone());
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

void addWholeReplyRows()
{
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected"); // "throws" when the reading fails
        const int openai = int(LLMProvider::openai), deepseek = int(LLMProvider::deepseek), grok = int(LLMProvider::grok),
                  ollama = int(LLMProvider::ollama), claude = int(LLMProvider::claude);
        QTest::newRow("openai message") << openai << R"({"id":"x","object":"chat.completion","model":"g","choices":[{"message":{"role":"Assistant","content":"Hi","name":"n","tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}],"tool_call_id":"t"},"finish_reason":"stop","index":0}],"usage":{"prompt_tokens":"3","completion_tokens":2,"total_tokens":5.5}})"
                                        << R"(whole id=x object=chat.completion model=g {role=assistant content=Hi name=n callId=t call={"id":"c","type":"function","function":{"name":"f","parameters":{},"arguments":"{}"}} finish=stop} usage= p=3 c=2)";
        QTest::newRow("openai role tool, null message") << openai << R"({"choices":[{"message":{"role":"tool","content":7}},{"message":null}]})"
                                                        << "whole {role=tool content=7} {no message} usage=";
        QTest::newRow("openai error body") << openai << R"({"error":{"message":"bad key"}})" << "whole choices=none usage=";
        QTest::newRow("openai choices not a list") << openai << R"({"choices":{}})" << "throws";
        QTest::newRow("openai message a text") << openai << R"({"choices":[{"message":"hi"}]})" << "throws";
        QTest::newRow("deepseek function call and index") << deepseek << R"({"choices":[{"index":"2","message":{"role":"assistant","content":null,"tool_call_id":"t","function_call":{"name":"f","arguments":"[1]"}}}]})"
                                                          << R"(whole {role=assistant call={"type":"function","function":{"name":"f","arguments":"[1]"}} index=2} usage=)";
        QTest::newRow("grok created and usage") << grok << R"({"id":"g","object":"x","created":1700000000,"choices":[{"message":{"role":"assistant","content":"Hi"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":null,"total_tokens":3}})"
                                                << QStringLiteral("whole id=g created=%1 {role=assistant content=Hi index=0 finish=stop} usage= p=1 t=3").arg(localIso(1700000000));
        QTest::newRow("grok without choices or usage") << grok << R"({"model":"m"})" << "whole model=m {role=none index=0}";
        QTest::newRow("grok empty choices") << grok << R"({"choices":[]})" << "throws";
        QTest::newRow("grok usage as text") << grok << R"({"choices":[{"message":{}}],"usage":{"prompt_tokens":"1"}})" << "throws";
        QTest::newRow("grok created not an integer") << grok << R"({"created":"1700000000"})" << "throws";
        QTest::newRow("ollama message") << ollama << R"({"model":"llama","message":{"role":"assistant","content":"Hi"},"done":true})"
                                        << "whole model=llama {role=assistant content=Hi index=0}";
        QTest::newRow("claude blocks joined") << claude << R"({"id":"m1","model":"c","role":"assistant","content":[{"type":"text","text":"Hi"},{"type":"tool_use"}],"stop_reason":"end_turn","usage":{"input_tokens":"12","output_tokens":12.5}})"
                                              << "whole id=m1 model=c {role=assistant content=Hi\nnull index=0 finish=end_turn} usage= in=12";
        QTest::newRow("claude error body") << claude << R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"
                                           << "whole {role=assistant index=0} usage=";}

void addStreamRecordRows()
{
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected"); // "skipped" when no record is delivered
        const int openai = int(LLMProvider::openai), deepseek = int(LLMProvider::deepseek), grok = int(LLMProvider::grok),
                  ollama = int(LLMProvider::ollama), claude = int(LLMProvider::claude);
        QTest::newRow("openai delta") << openai << "" << R"({"id":"c","object":"chat.completion.chunk","model":"g","choices":[{"index":0,"delta":{"role":"system","content":"Hi"},"finish_reason":null}]})"
                                      << "delta id=c object=chat.completion.chunk model=g {role=assistant content=Hi}";
        QTest::newRow("openai whole message") << openai << "" << R"({"choices":[{"message":{"role":"assistant","content":"All"}},{"delta":{"content":"x"}}]})"
                                              << "whole {role=assistant content=All} {role=assistant}";
        QTest::newRow("openai empty choices") << openai << "" << R"({"choices":[],"error":{}})" << "skipped";
        QTest::newRow("openai closing usage chunk") << openai << "" << R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7}})"
                                                    << "skipped";
        QTest::newRow("openai without choices") << openai << "" << R"({"error":{"message":"x"}})" << "skipped";
        QTest::newRow("openai not JSON") << openai << "" << "[DONE" << "unknown_error 500 the service sent an event that is not a JSON object: [DONE";
        QTest::newRow("deepseek reasoning carries no content") << deepseek << "" << R"({"model":"r","choices":[{"index":0,"delta":{"content":null,"reasoning_content":"think"},"finish_reason":null}]})"
                                                               << "delta model=r {role=none index=0}";
        QTest::newRow("deepseek content") << deepseek << "" << R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hi"},"finish_reason":"stop"}]})"
                                          << "delta {role=assistant content=Hi index=0 finish=stop}";
        QTest::newRow("deepseek wrapped message") << deepseek << "" << R"({"choices":[{"delta":{"message":{"content":"W","function_call":{"name":"f"}}}}]})"
                                                  << R"(delta {role=none content=W call={"type":"function","function":{"name":"f"}}})";
        QTest::newRow("deepseek whole reply") << deepseek << "" << R"({"choices":[{"index":0,"message":{"role":"assistant","content":"All"}}]})"
                                              << "whole {role=assistant content=All index=0}";
        QTest::newRow("deepseek index as text") << deepseek << "" << R"({"choices":[{"index":"0","delta":{}}]})" << "skipped";
        QTest::newRow("grok delta without content") << grok << "" << R"({"id":"g","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
                                                    << "delta id=g {role=none content= index=0 finish=stop}";
        QTest::newRow("grok delta with role") << grok << "" << R"({"choices":[{"delta":{"role":"assistant","content":"Hi"}}]})"
                                              << "delta {role=assistant content=Hi index=0}";
        QTest::newRow("grok empty choices") << grok << "" << R"({"choices":[]})" << "skipped";
        QTest::newRow("ollama chat line") << ollama << "" << R"({"model":"l","message":{"role":"assistant","content":"Hi"},"done":false})"
                                          << "delta model=l {role=none content=Hi index=0}";
        QTest::newRow("ollama generate line") << ollama << "" << R"({"model":"l","response":"Hi","done":false})"
                                              << "delta model=l {role=none content=Hi index=0}";
        QTest::newRow("ollama error line") << ollama << "" << R"({"error":"boom"})" << "provider_error 500 boom";
        QTest::newRow("claude message_start") << claude << "message_start" << R"({"type":"message_start","message":{"id":"m1","model":"c","role":"assistant","content":[]}})"
                                              << "delta id=m1 model=c {role=assistant index=0}";
        QTest::newRow("claude text delta") << claude << "content_block_delta" << R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Hi"}})"
                                           << "delta {role=none content=Hi index=1}";
        QTest::newRow("claude tool input delta") << claude << "content_block_delta" << R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{"}})"
                                                 << "delta {role=none index=1}";
        QTest::newRow("claude message_delta") << claude << "message_delta" << R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":15}})"
                                              << "delta {role=none index=0 finish=end_turn} usage= out=15";
        QTest::newRow("claude message_stop") << claude << "message_stop" << R"({"type":"message_stop"})" << "delta {role=none index=0}";
        QTest::newRow("claude message_stop with message") << claude << "message_stop" << R"({"type":"message_stop","message":{"id":"m","role":"assistant","content":[{"text":"A"},{"text":"B"}],"stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":2}}})"
                                                          << "whole id=m {role=assistant content=A\nB index=0 finish=end_turn} usage= in=1 out=2";
        QTest::newRow("claude other event") << claude << "content_block_start" << R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
                                            << "delta {role=none index=0}";
        QTest::newRow("claude ping") << claude << "ping" << R"({"type":"ping"})" << "skipped";
        QTest::newRow("claude error event") << claude << "error" << R"({"type":"error","error":{"type":"rate_limit_error","message":"Slow down"}})"
                                            << "provider_error 429 Slow down";}

} // namespace tessary::test
