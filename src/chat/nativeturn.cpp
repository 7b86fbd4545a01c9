#include "nativeturn.h"

#include "base/freshid.h"

#include <algorithm>

namespace tessary::nativeturn {

namespace {

bool isSendable(const ChatMessage &message)
{
    return message.role != MessageRole::error && message.role != MessageRole::loading;
}

bool hasCalls(const ChatMessage &message)
{
    return message.role == MessageRole::assistant && message.toolCalls && !message.toolCalls->empty();
}

QString callIdOf(const ToolCall &call)
{
    return call.id.value_or(QString());
}

} // namespace

QString answerKey(const ChatMessage &reply, const QString &callId)
{
    return reply.id.value_or(QString()) + QLatin1Char('\n') + callId;
}

NativeCheck checkNativeCalls(const QList<ChatMessage> &all, const NativeToolNames &names, const QSet<QString> &answered)
{
    std::vector<const ChatMessage *> messages;
    for (const ChatMessage &message : all) {
        if (isSendable(message))
            messages.push_back(&message);
    }
    if (messages.empty())
        return {};
    if (messages.back()->role == MessageRole::user)
        return {NativeCheck::Outcome::AskModel};
    const auto lastUser = std::find_if(messages.rbegin(), messages.rend(),
                                       [](const ChatMessage *m) { return m->role == MessageRole::user; });
    if (lastUser == messages.rend())
        return {};
    // The last reply of the turn, and the results stored after it.
    const auto turnBegin = lastUser.base();
    const auto reply = std::find_if(messages.rbegin(), std::make_reverse_iterator(turnBegin),
                                    [](const ChatMessage *m) { return m->role == MessageRole::assistant; });
    if (reply == std::make_reverse_iterator(turnBegin) || !hasCalls(**reply))
        return {};
    QSet<QString> done;
    for (auto it = reply.base(); it != messages.end(); ++it) {
        if ((*it)->role == MessageRole::tool && (*it)->toolCallId)
            done.insert(*(*it)->toolCallId);
    }
    for (const ToolCall &call : *(*reply)->toolCalls) {
        const QString id = callIdOf(call);
        if (done.contains(id) || answered.contains(answerKey(**reply, id)))
            continue;
        const QString name = call.function ? call.function->name.value_or(QString()) : QString();
        NativeCheck check;
        check.callId = id;
        check.answerKey = answerKey(**reply, id);
        check.toolName = name;
        const NativeToolNames::Entry *entry = names.find(name);
        if (!entry) {
            check.outcome = NativeCheck::Outcome::Refuse;
            check.refusal = QStringLiteral("Tool is not registered: %1").arg(name);
            return check;
        }
        // Arguments are checked before anyone is asked: a call whose arguments are no object
        // cannot run, and the model is told so.
        const QString text = call.function->arguments.value_or(QString()).trimmed();
        std::optional<Json> arguments = text.isEmpty() ? std::optional<Json>(Json::object()) : parseJson(text.toUtf8());
        if (!arguments || !arguments->is_object()) {
            check.outcome = NativeCheck::Outcome::Refuse;
            check.refusal = QStringLiteral("Error in tool call: %1: the arguments are not a JSON object").arg(name);
            return check;
        }
        check.outcome = NativeCheck::Outcome::CallTool;
        check.call = ToolCallRequest{entry->server, entry->tool, std::move(arguments), id};
        return check;
    }
    // Every call has its result: the model goes on with them.
    return {NativeCheck::Outcome::AskModel};
}

std::vector<ChatMessage> requestMessages(const QList<ChatMessage> &all, int historyLimit)
{
    std::vector<ChatMessage> sendable;
    for (const ChatMessage &message : all) {
        if (isSendable(message))
            sendable.push_back(message);
    }
    const auto lastUser = std::find_if(sendable.rbegin(), sendable.rend(),
                                       [](const ChatMessage &m) { return m.role == MessageRole::user; });
    if (lastUser == sendable.rend())
        return {};
    const std::ptrdiff_t userIndex = lastUser.base() - sendable.begin() - 1;
    const std::ptrdiff_t begin = std::max<std::ptrdiff_t>(0, userIndex + 1 - historyLimit);

    std::vector<ChatMessage> out;
    for (std::ptrdiff_t i = begin; i < std::ptrdiff_t(sendable.size());) {
        const ChatMessage &message = sendable[size_t(i)];
        if (message.role == MessageRole::tool) {
            ++i; // a result whose call is not sent (cut off by the history) would be refused
            continue;
        }
        out.push_back(message);
        ++i;
        if (!hasCalls(message))
            continue;
        // Every call is followed by its result before anything else; notices stored between
        // them go after the results.
        std::vector<ChatMessage> results;
        std::vector<ChatMessage> deferred;
        for (; i < std::ptrdiff_t(sendable.size()); ++i) {
            const ChatMessage &next = sendable[size_t(i)];
            if (next.role == MessageRole::user || next.role == MessageRole::assistant)
                break;
            (next.role == MessageRole::tool ? results : deferred).push_back(next);
        }
        for (const ToolCall &call : *message.toolCalls) {
            const QString id = callIdOf(call);
            const auto result = std::find_if(results.begin(), results.end(),
                                             [&](const ChatMessage &m) { return m.toolCallId.value_or(QString()) == id; });
            if (result != results.end()) {
                out.push_back(*result);
            } else {
                ChatMessage missing;
                missing.role = MessageRole::tool;
                missing.toolCallId = id;
                missing.content = notRunText;
                out.push_back(std::move(missing));
            }
        }
        for (ChatMessage &notice : deferred)
            out.push_back(std::move(notice));
    }
    return out;
}

QString resultText(const Json &content)
{
    QStringList texts;
    for (const Json &item : content) {
        if (!item.is_object() || item.value("type", Json()) != "text" || !item.value("text", Json()).is_string())
            return compactJson(content);
        texts.append(toQString(item["text"].get<std::string>()));
    }
    return texts.join(QLatin1Char('\n'));
}

ChatMessage resultMessage(const QString &conversation, const QString &callId, const QString &content, const QString &server,
                          const QString &tool)
{
    ChatMessage message;
    message.id = freshId();
    message.conversation = conversation;
    message.role = MessageRole::tool;
    message.content = content;
    message.toolCallId = callId;
    message.metadata = Json{{"server", toStd(server)}, {"tool", toStd(tool)}};
    return message;
}

} // namespace tessary::nativeturn
