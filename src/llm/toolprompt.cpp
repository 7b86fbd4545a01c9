/*
 * Assembles the system message that tells a model which tools it has and how to call them.
 * buildToolSystemPrompt takes a copy of the template, fills its four placeholders with the tool
 * list and the fixed texts, and appends the guidelines. toolPromptPart cuts out the text that one
 * tool takes in that list, which ToolTokens counts and uses as its key. The longer fixed texts are
 * built on the first call and kept.
 */
#include "toolprompt.h"

namespace tessary {

namespace {

// The texts are kept line by line so their leading spaces stay visible.
QString joinLines(std::initializer_list<const char *> lines, bool trailingLineFeed)
{
    QString text;
    // A flag rather than a test for empty text: the guidelines start with two empty lines, so text
    // is still empty when the next lines are reached, and such a test would lose both line feeds.
    bool first = true;
    for (const char *line : lines) {
        if (!first)
            text += QLatin1Char('\n');
        first = false;
        text += QString::fromUtf8(line);
    }
    // The lines a, an empty one and b give "a\n\nb" without this and "a\n\nb\n" with it.
    if (trailingLineFeed)
        text += QLatin1Char('\n');
    return text;
}

} // namespace

// The four texts in double braces must match the ones buildToolSystemPrompt searches for,
// character for character; a placeholder changed on one side only would stay in the prompt as it
// is.
QString toolPromptTemplate()
{
    // Each comma between the literals ends a line of the prompt. Literals that follow each other
    // without a comma are joined into one line, as in the long sentences, so a comma lost in an
    // edit runs two lines together.
    static const QString text = joinLines(
        {
            "In this environment you have access to a set of tools you can use to answer the user's question.",
            "{{ FORMATTING INSTRUCTIONS }}",
            "String and scalar parameters should be specified as is, while lists and objects should use JSON format. "
            "Note that spaces for string values are not stripped. The output is not expected to be valid XML and is "
            "parsed with regular expressions.",
            "Here are the functions available in JSONSchema format:",
            "{{ TOOL DEFINITIONS IN JSON SCHEMA }}",
            "{{ USER SYSTEM PROMPT }}",
            "{{ TOOL CONFIGURATION }}",
            "",
            "Important Notes:",
            "1. Only use the tools defined above, do not invent non-existent functions",
            "2. Function calls are not mandatory, use them only when needed, one tool at a time",
            "3. When you need to use a tool:",
            "   - Maintain conversational tone and briefly mention what you're going to do",
            "   - Naturally incorporate the results into the conversation after tool use",
            "4. Tool call format",
            "  - function tag, with only the name attribute",
            "  - function_name: tool name, must use camelCase",
            "  - arguments: tool parameters, must use valid JSON format",
            "  - Tool call format example, do not add done attribute, must be xml format",
            "    ```",
            "    <function name=\"function_name\">",
            "    {",
            "      \"argument1\": \"value1\",",
            "      \"argument2\": \"value2\"",
            "    }",
            "    </function>",
            "    ```",
            "5. Tool Results Format:",
            "   - Tool results will be formatted as follows:",
            "     ```",
            "     <function_call_result name=\"function_name\">",
            "      [",
            "       {",
            "        \"key1\": \"value1\",",
            "        \"key2\": \"value2\"",
            "       }",
            "      ]",
            "     </function_call_result>",
            "     ```",
            "   - Parse the result as json & use it as the tool result in the result section",
            "   - Based on the result, You need to give the result to the user in a readable format ",
            "   - Handle any errors or unexpected formats gracefully",
            "   - important: If You got tool result, ignore all previous messages & give the result to the user",
            "",
            "Note: When you truly need a tool, be sure to use the function call format. Do not skip function calls or "
            "try to simulate tool results.",
        },
        true);
    // Callers get a copy that shares the text's storage until it is changed, so the replacements
    // in buildToolSystemPrompt leave the static text as it was.
    return text;
}

QString formattingInstructions()
{
    // The closing line feed meets the one after the placeholder in the template, which puts an
    // empty line between rule 7 and the sentence on parameters.
    static const QString text = joinLines(
        {
            "When formatting responses:",
            "1. Use clear and concise language",
            "2. Format code blocks with appropriate syntax highlighting",
            "3. Use markdown formatting for better readability",
            "4. Structure complex responses with headers and bullet points",
            "5. Include relevant context when referencing tool results",
            "6. Use xml format for tool results",
            "7. Use xml format for tool call",
        },
        true);
    return text;
}

// One sentence without a closing line feed: it fills its placeholder's line, and the template's
// own line feed ends it.
QString defaultUserSystemPrompt()
{
    return QStringLiteral("You are an intelligent assistant capable of using tools to solve user queries effectively.");
}

QString toolConfigurationText()
{
    return QStringLiteral("No additional configuration is required.");
}

QString generalGuidelines()
{
    // The template's closing line feed and the two empty lines here leave two blank lines before
    // the heading.
    static const QString text = joinLines(
        {
            "",
            "",
            "**GENERAL GUIDELINES:**",
            "",
            "1. **Step-by-step reasoning:**",
            "   - Analyze tasks systematically.",
            "   - Break down complex problems into smaller, manageable parts.",
            "   - Verify assumptions at each step to avoid errors.",
            "   - Reflect on results to improve subsequent actions.",
            "",
            "2. **Effective tool usage:**",
            "   - **Explore:** ",
            "     - Identify available information and verify its structure.",
            "     - Check assumptions and understand data relationships.",
            "   - **Iterate:**",
            "     - Start with simple queries or actions.",
            "     - Build upon successes, adjusting based on observations.",
            "   - **Handle errors:**",
            "     - Carefully analyze error messages.",
            "     - Use errors as a guide to refine your approach.",
            "     - Document what went wrong and suggest fixes.",
            "",
            "3. **Clear communication:**",
            "   - Explain your reasoning and decisions at each step.",
            "   - Share discoveries transparently with the user.",
            "   - Outline next steps or ask clarifying questions as needed.",
            "",
            "**EXAMPLES OF BEST PRACTICES:**",
            "",
            "- **Working with databases:**",
            "  - Check schema before writing queries.",
            "  - Verify the existence of columns or tables.",
            "  - Start with basic queries and refine based on results.",
            "",
            "- **Processing data:**",
            "  - Validate data formats and handle edge cases.",
            "  - Ensure the integrity and correctness of results.",
            "",
            "- **Accessing resources:**",
            "  - Confirm resource availability and permissions.",
            "  - Handle missing or incomplete data gracefully.",
            "",
            "**REMEMBER:**",
            "- Be thorough and systematic in your approach.",
            "- Ensure that each tool call serves a clear and well-explained purpose.",
            "- When faced with ambiguity, make reasonable assumptions to move forward.",
            "- Minimize unnecessary user interactions by offering actionable insights and solutions.",
            "",
            "**EXAMPLES OF ASSUMPTIONS YOU CAN MAKE:**",
            "- Use default sorting (e.g., descending order for rankings) unless specified.",
            "- Assume basic user intentions (e.g., fetching the top 10 items by a common metric like price or "
            "popularity).",
        },
        true);
    return text;
}

QString buildToolSystemPrompt(const std::vector<Json> &toolDefinitions)
{
    // Made an array from the start, so that no tools give an empty list; a default Json would be
    // null.
    Json tools = Json::array();
    for (const auto &tool : toolDefinitions)
        tools.push_back(tool);
    QString prompt = toolPromptTemplate();
    // The search text is plain, not a pattern, and the inserted JSON needs no escaping for its
    // quotes, braces or backslashes.
    prompt.replace(QStringLiteral("{{ TOOL DEFINITIONS IN JSON SCHEMA }}"), indentedJson(tools));
    prompt.replace(QStringLiteral("{{ FORMATTING INSTRUCTIONS }}"), formattingInstructions());
    prompt.replace(QStringLiteral("{{ USER SYSTEM PROMPT }}"), defaultUserSystemPrompt());
    prompt.replace(QStringLiteral("{{ TOOL CONFIGURATION }}"), toolConfigurationText());
    // Appended after the placeholders are filled, so text in double braces within the guidelines
    // would be sent as written.
    prompt += generalGuidelines();
    return prompt;
}

QString toolPromptPart(const Json &toolDefinition)
{
    // The definition goes into a list of its own so that it is laid out as an element of the full
    // list, and any leading spaces are kept because they are part of the prompt too. Four
    // characters are cut, two at each end: of 100, those at index 2 to 97 stay. That relies on
    // indentedJson adding no line feed at its end.
    const QString list = indentedJson(Json::array({toolDefinition}));
    // "[\n" + the element + "\n]"
    return list.mid(2, list.size() - 4);
}

} // namespace tessary
