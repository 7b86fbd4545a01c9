// What server-everything's tools cost: each tool's part of the tool-use prompt, and the whole
// prompt, counted by us and by the npm tokenizer under Node, and the same counts reached through
// the pool without holding up the caller.

#include "peers.h"

#include "llm/tokencounter.h"
#include "llm/toolprompt.h"
#include "llm/tooltokens.h"
#include "mcp/stdiotransport.h"

#include "support/coroutinetest.h"
#include "support/testmain.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace tessary;
using namespace tessary::mcp;

namespace {

// The reference tokenizer's counts for `texts`.
std::vector<qsizetype> referenceCounts(const QStringList &texts)
{
    Json input = Json::array();
    for (const QString &text : texts)
        input.push_back(toStd(text));
    QProcess node;
    node.start(QStringLiteral("node"),
        {test::sourceDir() + QStringLiteral("/assets/bundle/reference-token-counts.mjs"),
            test::sourceDir() + QStringLiteral("/assets/node_modules")});
    if (!node.waitForStarted())
        return {};
    node.write(QByteArray::fromStdString(input.dump()));
    node.closeWriteChannel();
    if (!node.waitForFinished(60000) || node.exitCode() != 0)
        return {};
    std::vector<qsizetype> out;
    for (const Json &count : Json::parse(node.readAllStandardOutput().toStdString()))
        out.push_back(count.get<qsizetype>());
    return out;
}

} // namespace

class ToolTokensTest : public QObject
{
    Q_OBJECT
    std::vector<Json> m_tools;

private Q_SLOTS:
    void initTestCase()
    {
        TESSARY_REQUIRE_PEERS();
        StdioTransport server(McpServerConfig::fromJson(test::everythingJson()), {});
        test::runTask(server.connect());
        test::runTask(server.initialize());
        const JsonRpcMessage listed = test::runTask(server.listTools());
        test::runTask(server.disconnect());
        for (const Json &tool : listed.result["tools"])
            m_tools.push_back(tool);
        QVERIFY(m_tools.size() > 5);
    }

    void everythingsToolsMatchTheReference()
    {
        QStringList texts;
        std::vector<qsizetype> ours;
        for (const Json &tool : m_tools) {
            texts.append(toolPromptPart(tool));
            ours.push_back(ToolTokens::countNow(tool));
        }
        texts.append(buildToolSystemPrompt(m_tools));
        ours.push_back(TokenCounter::o200k().count(texts.constLast()));
        const std::vector<qsizetype> reference = referenceCounts(texts);
        QCOMPARE(reference.size(), texts.size());
        for (size_t i = 0; i < ours.size(); ++i)
            QVERIFY2(ours[i] == reference[i],
                qPrintable(
                    QStringLiteral("text %1: %2 tokens, the reference says %3").arg(i).arg(ours[i]).arg(reference[i])));
        // Counted apart, the tools add up to about what they take together in the prompt.
        const qsizetype apart = std::accumulate(ours.begin(), ours.end() - 1, qsizetype(0));
        QVERIFY(apart > ours.back() / 2 && apart < ours.back());
    }

    // The first ask is answered later (nothing counted on the caller's thread); one signal for
    // the whole list, and every count then known, each as counted in place.
    void countsArriveFromThePool()
    {
        ToolTokens tokens;
        QSignalSpy counted(&tokens, &ToolTokens::counted);
        for (const Json &tool : m_tools)
            QVERIFY(!tokens.count(tool).has_value());
        QVERIFY(counted.wait(30000));
        QCOMPARE(counted.size(), 1);
        for (const Json &tool : m_tools)
            QCOMPARE(tokens.count(tool), std::optional<qsizetype>(ToolTokens::countNow(tool)));
        QTest::qWait(50);
        QCOMPARE(counted.size(), 1); // known counts start nothing
    }
};

TESSARY_TEST_CLASS(ToolTokensTest)
#include "tooltokenstest.moc"
