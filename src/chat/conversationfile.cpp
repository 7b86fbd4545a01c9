#include "conversationfile.h"

#include "base/errors.h"
#include "base/freshid.h"
#include "conversationcontroller.h"
#include "model/recordjson.h"


#include <algorithm>

namespace tessary::conversationfile {

namespace {

constexpr char FormatKey[] = "tessaryConversation";
constexpr int FormatVersion = 1;

// A fence longer than any run of backticks in `text`, so the text cannot close it.
QString fenceFor(const QString &text)
{
    qsizetype longest = 0;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c == QLatin1Char('`') ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return QString(std::max<qsizetype>(3, longest + 1), QLatin1Char('`'));
}

QString fenced(const QString &text, const QString &language = QString())
{
    const QString fence = fenceFor(text);
    return fence + language + QLatin1Char('\n') + text
        + (text.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n")) + fence + QLatin1Char('\n');
}

QString heading(const ChatMessage &message)
{
    switch (message.role.value_or(MessageRole::assistant)) {
    case MessageRole::user:
        return QStringLiteral("User");
    case MessageRole::assistant:
        return QStringLiteral("Assistant");
    case MessageRole::system:
        return QStringLiteral("Notice");
    case MessageRole::tool:
    case MessageRole::function:
        return message.name ? QStringLiteral("Tool result (%1)").arg(*message.name) : QStringLiteral("Tool result");
    case MessageRole::error:
        return QStringLiteral("Error");
    case MessageRole::loading:
        return QStringLiteral("Loading");
    }
    return QString();
}

} // namespace

Json toJson(const Conversation &conversation, const QList<ChatMessage> &messages)
{
    Json list = Json::array();
    for (const ChatMessage &message : messages)
        list.push_back(message.toJson());
    Json json = Json::object();
    json[FormatKey] = FormatVersion;
    json["conversation"] = conversation.toJson();
    json["messages"] = std::move(list);
    return json;
}

QString toMarkdown(const Conversation &conversation, const QList<ChatMessage> &messages)
{
    QString out = QStringLiteral("# ") + conversation.title.value_or(QStringLiteral("Conversation")).simplified()
        + QStringLiteral("\n\n");
    if (conversation.createdAt)
        out += QStringLiteral("Started %1\n\n").arg(conversation.createdAt->toIsoString());
    for (const ChatMessage &message : messages) {
        if (message.role == MessageRole::loading)
            continue;
        out += QStringLiteral("## ") + heading(message) + QStringLiteral("\n\n");
        const QString content = message.content.value_or(QString());
        const bool result = message.role == MessageRole::tool || message.role == MessageRole::function;
        if (result)
            out += fenced(content);
        else if (!content.isEmpty())
            out += content + QStringLiteral("\n");
        for (const ToolCall &call : message.toolCalls.value_or(std::vector<ToolCall>{})) {
            const QString name = call.function ? call.function->name.value_or(QString()) : QString();
            QString arguments = call.function ? call.function->arguments.value_or(QString()) : QString();
            if (const auto parsed = parseJson(arguments.toUtf8()))
                arguments = indentedJson(*parsed);
            out += QStringLiteral("\nTool call `%1`:\n\n").arg(name) + fenced(arguments, QStringLiteral("json"));
        }
        out += QLatin1Char('\n');
    }
    return out;
}

Imported fromJson(QByteArrayView text)
{
    if (text.size() > maximumBytes)
        throw InvalidArgumentError(
            QStringLiteral("the file is larger than %1 MiB; nothing was imported").arg(maximumBytes >> 20));
    JsonParseError error;
    const auto parsed = parseJson(text, JsonReadRules{true, true}, &error);
    if (!parsed)
        throw InvalidArgumentError(error.message);
    if (!parsed->is_object() || parsed->value(FormatKey, Json()) != Json(FormatVersion))
        throw InvalidArgumentError(QStringLiteral("the file is not a conversation exported by this app"));
    const auto at = [](const QString &path, auto read) {
        try {
            return read();
        } catch (const Error &failure) {
            throw InvalidArgumentError(path + QStringLiteral(": ") + failure.message());
        }
    };
    Imported imported;
    const auto conversation = parsed->find("conversation");
    if (conversation == parsed->end())
        throw InvalidArgumentError(QStringLiteral("the file names no conversation"));
    imported.conversation = at(QStringLiteral("conversation"), [&] { return Conversation::fromJson(*conversation); });
    const auto messages = parsed->find("messages");
    if (messages == parsed->end() || !messages->is_array())
        throw InvalidArgumentError(QStringLiteral("messages: expected a JSON array"));
    if (qsizetype(messages->size()) > maximumMessages)
        throw InvalidArgumentError(QStringLiteral("more than %1 messages; nothing was imported").arg(maximumMessages));
    const QString id = freshId();
    imported.conversation.id = id;
    imported.conversation.pinned = false;
    for (size_t i = 0; i < messages->size(); ++i) {
        ChatMessage message
            = at(QStringLiteral("messages[%1]").arg(i), [&] { return ChatMessage::fromJson((*messages)[i]); });
        message.id = freshId();
        message.conversation = id;
        imported.messages.append(std::move(message));
    }
    return imported;
}

void store(ConversationController &conversations, const Imported &imported)
{
    for (const ChatMessage &message : imported.messages)
        conversations.send(SaveMessage{imported.conversation, message});
    conversations.send(AddConversation{imported.conversation});
}

} // namespace tessary::conversationfile
