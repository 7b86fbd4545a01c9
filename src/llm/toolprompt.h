#pragma once

// The system message that describes the available tools to the model and teaches it the text
// syntax for calling them: <function name="tool">{json arguments}</function>. Tool results come
// back as <function_call_result name="tool">json</function_call_result>.

#include "base/json.h"

#include <QString>

#include <vector>

namespace tessary {

// The fixed texts the prompt is made of.
QString toolPromptTemplate();
QString formattingInstructions();
QString defaultUserSystemPrompt();
QString toolConfigurationText();
QString generalGuidelines();

// The prompt for these tool definitions (each as its MCP server listed it, in order). The tool
// list goes in first, so placeholder texts inside a description are replaced by the later steps.
QString buildToolSystemPrompt(const std::vector<Json> &toolDefinitions);

// The text one tool definition takes in that prompt: its element of the indented list, as it
// stands there (without the comma that parts it from the next).
QString toolPromptPart(const Json &toolDefinition);

} // namespace tessary
