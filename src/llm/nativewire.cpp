#include "nativewire.h"

#include "model/recordjson.h"
#include "replyreading.h"

namespace tessary::nativewire {

using namespace reading;

namespace {

// One tool definition: name, description when there is one, and the schema under `schemaKey`.
Json definition(const FunctionCall &tool, const char *schemaKey, Json defaultSchema)
{
    Json object = Json::object();
    object["name"] = jsonOf(tool.name);
    if (tool.description)
        object["description"] = toStd(*tool.description);
    object[schemaKey] = tool.parameters.value_or(std::move(defaultSchema));
    return object;
}

} // namespace

Json openAiTools(const std::vector<FunctionCall> &tools)
{
    Json list = Json::array();
    for (const FunctionCall &tool : tools)
        list.push_back({{"type", "function"}, {"function", definition(tool, "parameters", {{"type", "object"}, {"properties", Json::object()}})}});
    return list;
}

Json claudeTools(const std::vector<FunctionCall> &tools)
{
    Json list = Json::array();
    for (const FunctionCall &tool : tools)
        list.push_back(definition(tool, "input_schema", {{"type", "object"}}));
    return list;
}

Json argumentsObject(const std::optional<QString> &arguments)
{
    if (!arguments)
        return Json::object();
    auto parsed = parseJson(arguments->toUtf8());
    return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
}

std::optional<QString> calledName(const std::vector<ChatMessage> &messages, size_t resultIndex)
{
    const std::optional<QString> &id = messages[resultIndex].toolCallId;
    if (!id)
        return std::nullopt;
    for (size_t i = resultIndex; i-- > 0;) {
        if (!messages[i].toolCalls)
            continue;
        for (const ToolCall &call : *messages[i].toolCalls) {
            if (call.id == id && call.function)
                return call.function->name;
        }
    }
    return std::nullopt;
}

Json claudeMessages(const std::vector<ChatMessage> &messages)
{
    Json list = Json::array();
    for (const ChatMessage &message : messages) {
        if (message.role == MessageRole::system)
            continue;
        if (message.role == MessageRole::tool) {
            Json result = {{"type", "tool_result"}, {"tool_use_id", toStd(message.toolCallId.value_or(QString()))},
                           {"content", toStd(message.content.value_or(QString()))}};
            // Results of one reply's calls go back together, in one user message.
            if (!list.empty() && list.back()["role"] == "user" && list.back()["content"].is_array()
                && !list.back()["content"].empty() && list.back()["content"].back().value("type", "") == "tool_result") {
                list.back()["content"].push_back(std::move(result));
            } else {
                list.push_back({{"role", "user"}, {"content", Json::array({std::move(result)})}});
            }
            continue;
        }
        Json object = Json::object();
        object["role"] = message.role ? Json(toStd(roleName(*message.role))) : Json(nullptr);
        if (!message.toolCalls || message.toolCalls->empty()) {
            object["content"] = attachmentwire::contentOf(message, attachmentwire::ImageForm::claudeBlocks);
            list.push_back(std::move(object));
            continue;
        }
        Json blocks = Json::array();
        // A turn that used tools keeps its signed thinking blocks, unchanged and first: the
        // service checks them.
        if (message.metadata && message.metadata->is_object()) {
            const auto thinking = message.metadata->find(thinkingBlocksKey);
            if (thinking != message.metadata->end() && thinking->is_array()) {
                for (const Json &block : *thinking) {
                    if (block.is_object() && (block.contains("signature") || block.value("type", "") == "redacted_thinking"))
                        blocks.push_back(block);
                }
            }
        }
        // The service refuses empty text blocks.
        if (message.content && !message.content->isEmpty())
            blocks.push_back({{"type", "text"}, {"text", toStd(*message.content)}});
        for (const ToolCall &call : *message.toolCalls) {
            const std::optional<QString> name = call.function ? call.function->name : std::nullopt;
            blocks.push_back({{"type", "tool_use"}, {"id", toStd(call.id.value_or(QString()))},
                              {"name", toStd(name.value_or(QString()))},
                              {"input", argumentsObject(call.function ? call.function->arguments : std::nullopt)}});
        }
        object["content"] = std::move(blocks);
        list.push_back(std::move(object));
    }
    return list;
}

void fitOllamaMessage(Json &object, const std::vector<ChatMessage> &messages, size_t index)
{
    const ChatMessage &message = messages[index];
    if (message.toolCalls && !message.toolCalls->empty()) {
        Json calls = Json::array();
        for (const ToolCall &call : *message.toolCalls) {
            Json function = Json::object();
            function["name"] = call.function ? jsonOf(call.function->name) : Json(nullptr);
            function["arguments"] = argumentsObject(call.function ? call.function->arguments : std::nullopt);
            calls.push_back({{"function", std::move(function)}});
        }
        object["tool_calls"] = std::move(calls);
    }
    if (message.role == MessageRole::tool) {
        if (const auto name = calledName(messages, index))
            object["tool_name"] = toStd(*name);
    }
}

std::vector<ToolCallPiece> toolCallPieces(const Json &toolCalls, bool whole)
{
    std::vector<ToolCallPiece> pieces;
    const Json *list = arrayOrNull(toolCalls, "tool_calls");
    if (!list)
        return pieces;
    qint64 position = 0;
    for (const Json &element : *list) {
        requireObject(element, "tool call");
        ToolCallPiece piece;
        const Json &index = member(element, "index");
        if (index.is_number_integer())
            piece.index = index.get<qint64>();
        else if (whole)
            piece.index = position;
        piece.id = text(element, "id");
        const Json &function = member(element, "function");
        piece.name = text(function, "name");
        const Json &arguments = member(function, "arguments");
        if (arguments.is_string())
            piece.arguments = toQString(arguments.get<std::string>());
        else if (!arguments.is_null())
            piece.arguments = compactJson(arguments); // Ollama sends the object itself
        pieces.push_back(std::move(piece));
        ++position;
    }
    return pieces;
}

std::optional<QString> reasoningOf(const Json &source)
{
    for (const char *key : {"reasoning_content", "reasoning"}) {
        const Json &value = member(source, key);
        if (value.is_string() && !value.get_ref<const std::string &>().empty())
            return toQString(value.get<std::string>());
    }
    return std::nullopt;
}

} // namespace tessary::nativewire
