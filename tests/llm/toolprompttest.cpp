// The tool-use system prompt: its fixed texts, the tool list's form and the replacement order.

#include "llm/toolprompt.h"
#include "support/testmain.h"

#include <QFile>
#include <QTest>

using namespace tessary;

Q_DECLARE_METATYPE(std::vector<tessary::Json>)

namespace {

QString expectedPrompt(const char *name)
{
    QFile file(QStringLiteral(TESSARY_SOURCE_DIR "/tests/llm/prompt/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing %s", name);
    return QString::fromUtf8(file.readAll());
}

} // namespace

class ToolPromptTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fixedTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("lineFeeds");
        QTest::newRow("template") << toolPromptTemplate() << 1971 << 45;
        QTest::newRow("formatting instructions") << formattingInstructions() << 357 << 8;
        QTest::newRow("user system prompt") << defaultUserSystemPrompt() << 90 << 0;
        QTest::newRow("tool configuration") << toolConfigurationText() << 40 << 0;
        QTest::newRow("general guidelines") << generalGuidelines() << 1927 << 51;
    }
    void fixedTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, length);
        QFETCH(int, lineFeeds);
        QCOMPARE(text.size(), length);
        QCOMPARE(int(text.count(QLatin1Char('\n'))), lineFeeds);
    }

    void templatePlaceholdersStandAloneOnTheirLines()
    {
        const QStringList lines = toolPromptTemplate().split(QLatin1Char('\n'));
        QCOMPARE(lines.value(1), QStringLiteral("{{ FORMATTING INSTRUCTIONS }}"));
        QCOMPARE(lines.value(4), QStringLiteral("{{ TOOL DEFINITIONS IN JSON SCHEMA }}"));
        QCOMPARE(lines.value(5), QStringLiteral("{{ USER SYSTEM PROMPT }}"));
        QCOMPARE(lines.value(6), QStringLiteral("{{ TOOL CONFIGURATION }}"));
        QVERIFY(lines.value(40).endsWith(QStringLiteral("readable format ")));
        QVERIFY(generalGuidelines().startsWith(QStringLiteral("\n\n**GENERAL GUIDELINES:**\n")));
    }

    void wholePrompt_data()
    {
        QTest::addColumn<std::vector<Json>>("tools");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no tools") << std::vector<Json>{} << expectedPrompt("no-tools.txt");
        QTest::newRow("one tool") << std::vector<Json>{Json::parse(R"({"name":"a"})")} << expectedPrompt("one-tool.txt");
    }
    void wholePrompt()
    {
        QFETCH(std::vector<Json>, tools);
        QFETCH(QString, expected);
        const QString prompt = buildToolSystemPrompt(tools);
        QCOMPARE(prompt, expected);
        const QStringList lines = prompt.split(QLatin1Char('\n'));
        const qsizetype at = lines.indexOf(QStringLiteral("Here are the functions available in JSONSchema format:"));
        if (tools.empty()) {
            QCOMPARE(lines.value(at + 1), QStringLiteral("[]"));
        } else {
            QCOMPARE(lines.mid(at + 1, 5), QStringList({"[", "  {", "    \"name\": \"a\"", "  }", "]"}));
        }
        // The formatting instructions end with a line feed; the guidelines begin with two.
        QVERIFY(prompt.contains(QStringLiteral("7. Use xml format for tool call\n\nString and scalar parameters")));
        QVERIFY(prompt.contains(QStringLiteral("try to simulate tool results.\n\n\n**GENERAL GUIDELINES:**")));
    }

    void replacementOrder()
    {
        Json tool = Json::object();
        tool["name"] = "t";
        tool["description"] = "see {{ USER SYSTEM PROMPT }} and {{ TOOL DEFINITIONS IN JSON SCHEMA }} — ü";
        const QString prompt = buildToolSystemPrompt({tool});
        // The tool list goes in first: later placeholders inside it are replaced, its own is not.
        QVERIFY(prompt.contains(QStringLiteral("\"description\": \"see ") + defaultUserSystemPrompt()
                                + QStringLiteral(" and {{ TOOL DEFINITIONS IN JSON SCHEMA }} — ü\"")));
        QCOMPARE(prompt.count(defaultUserSystemPrompt()), 2);
    }

    // What a tool is said to cost is the text it takes in the prompt, nested schema and all.
    void toolPartsAreTheListsElements()
    {
        const Json first = Json::parse(R"({"name":"a","inputSchema":{"type":"object","properties":{"x":{"type":"string"}}}})");
        const Json second = Json::parse(R"({"name":"b","description":"two\nlines ü"})");
        const QString prompt = buildToolSystemPrompt({first, second});
        QVERIFY(toolPromptPart(first).startsWith(QStringLiteral("  {\n    \"name\": \"a\"")));
        QVERIFY(toolPromptPart(second).endsWith(QStringLiteral("\n  }")));
        QVERIFY(prompt.contains(QStringLiteral("[\n") + toolPromptPart(first) + QStringLiteral(",\n") + toolPromptPart(second)
                                + QStringLiteral("\n]\n")));
    }
};

TESSARY_TEST_CLASS(ToolPromptTest)
#include "toolprompttest.moc"
