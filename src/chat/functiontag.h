#pragma once

// The text syntax in which a model calls a tool, and the check a chat turn makes after every
// reply: must the model be asked, and does the last reply call a tool that a server offers?

#include "base/json.h"
#include "model/chatmessage.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tessary {

// The first function tag of a reply: the tool's name and its raw argument text.
struct FunctionTag
{
    QString name;
    QString arguments;
    bool operator==(const FunctionTag &) const = default;
};

// Finds the first `<function name="...">...</function>` in `content` (either quote, any
// whitespace after "<function" and before ">", arguments over several lines; case-sensitive).
std::optional<FunctionTag> findFunctionTag(const QString &content);

// The pattern of one function tag: capture 1 is the name, capture 2 the arguments.
const QRegularExpression &functionTagPattern();

// One server's tools as the MCP registry lists them, in registry order.
struct ServerTools
{
    QString server;
    std::vector<Json> tools; // each a tool description object with a "name" member
};

// The first server (in the given order) whose tools include one named exactly `toolName`.
std::optional<QString> findToolServer(const std::vector<ServerTools> &servers, const QString &toolName);

// What the tool step is given: the server, the tool and the decoded arguments (none for JSON
// null).
struct ToolCallRequest
{
    QString server;
    QString name;
    std::optional<Json> arguments;
    // A native call: the provider's id of the call, which its result answers. Its result is
    // stored in the conversation as a tool message, not handed over in the outgoing list.
    std::optional<QString> callId;
    bool operator==(const ToolCallRequest &) const = default;
};

// The outcome of checking the conversation's last message.
struct ToolCheck
{
    enum class Outcome {
        Done, // nothing to do: the model need not be asked
        AskModel, // the last message is the user's
        CallTool, // the reply calls a tool a server offers; `toolCall` holds it
        UnknownTool, // the reply calls a tool no server offers: store the notice, ask nothing
    };
    Outcome outcome = Outcome::Done;
    std::optional<ToolCallRequest> toolCall;

    bool needsModel() const { return outcome == Outcome::AskModel || outcome == Outcome::CallTool; }
};

// Decides from the selected conversation's messages and the servers' tools. Argument text that
// is not JSON gives Done.
ToolCheck checkForToolCall(const QList<ChatMessage> &messages, const std::vector<ServerTools> &servers);

// The message that hands a tool's result (its "content" array) to the model.
QString toolResultText(const QString &toolName, const Json &content);

namespace toolnotice {
inline const QString notRegistered = QStringLiteral("Tool is not registered!");
inline const QString denied = QStringLiteral("Tool call is denied or ignored!");
QString maxAttempts(int attempts);
inline const QString errorPrefix = QStringLiteral("Error in tool call: ");
} // namespace toolnotice

} // namespace tessary
