#include "functiontag.h"

#include <QRegularExpression>

namespace tessary {

const QRegularExpression &functionTagPattern()
{
    // The closing quote may differ from the opening one; the arguments are the shortest run up
    // to the first "</function>", line feeds included.
    static const QRegularExpression pattern(QStringLiteral(R"(<function\s+name=["']([^"']*)["']\s*>([\s\S]*?)</function>)"));
    return pattern;
}

std::optional<FunctionTag> findFunctionTag(const QString &content)
{
    const QRegularExpressionMatch match = functionTagPattern().match(content);
    if (!match.hasMatch())
        return std::nullopt;
    return FunctionTag{match.captured(1), match.captured(2)};
}

std::optional<QString> findToolServer(const std::vector<ServerTools> &servers, const QString &toolName)
{
    for (const ServerTools &server : servers) {
        for (const Json &tool : server.tools) {
            if (!tool.is_object())
                continue;
            const auto name = tool.find("name");
            if (name != tool.end() && textForm(*name) == toolName)
                return server.server;
        }
    }
    return std::nullopt;
}

ToolCheck checkForToolCall(const QList<ChatMessage> &messages, const std::vector<ServerTools> &servers)
{
    if (messages.isEmpty())
        return {};
    const ChatMessage &last = messages.last();
    if (last.role == MessageRole::user)
        return {ToolCheck::Outcome::AskModel, std::nullopt};
    if (!last.content || last.content->isEmpty())
        return {};
    const auto tag = findFunctionTag(*last.content);
    if (!tag)
        return {};
    const auto server = findToolServer(servers, tag->name);
    if (!server)
        return {ToolCheck::Outcome::UnknownTool, std::nullopt};
    const auto arguments = parseJson(tag->arguments.toUtf8());
    if (!arguments)
        return {};
    std::optional<Json> decoded;
    if (!arguments->is_null())
        decoded = *arguments;
    return {ToolCheck::Outcome::CallTool, ToolCallRequest{*server, tag->name, std::move(decoded)}};
}

QString toolResultText(const QString &toolName, const Json &content)
{
    return QStringLiteral("<function_call_result name=\"") + toolName + QStringLiteral("\">\n  ")
        + compactJson(content) + QStringLiteral("\n</function_call_result>\n");
}

QString toolnotice::maxAttempts(int attempts)
{
    return QStringLiteral("Tool is not registered or max attempts(") + QString::number(attempts)
        + QStringLiteral(") reached!");
}

} // namespace tessary
