/*
 * Writes one conversation as Markdown or JSON and reads the JSON form back. writeFile() builds the
 * complete text through toJson() or toMarkdown() before it opens the target. On the way in,
 * readFile() passes a bounded read to fromJson(), which checks size, format marker and every
 * record and gives out new ids; store() then sends the result to the controller as events.
 * Failures found while reading or writing reach the caller as InvalidArgumentError, with the place
 * or the file in the message.
 */
#include "conversationfile.h"

#include "base/errors.h"
#include "base/fencedblock.h"
#include "base/freshid.h"
#include "conversationcontroller.h"
#include "model/attachment.h"
#include "model/recordjson.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace tessary::conversationfile {

namespace {

constexpr char FormatKey[] = "tessaryConversation";
constexpr int FormatVersion = 1;

QString heading(const ChatMessage &message)
{
    // A message without a role is headed as the assistant's. The switch has no default, so a
    // compiler that warns about unhandled enumerators points here when a role is added; the return
    // after it serves only values outside the enum.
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
    // fromJson() refuses a file without this marker or with another number, so changing
    // FormatVersion makes it reject files exported earlier.
    json[FormatKey] = FormatVersion;
    json["conversation"] = conversation.toJson();
    json["messages"] = std::move(list);
    return json;
}

QString toMarkdown(const Conversation &conversation, const QList<ChatMessage> &messages)
{
    // simplified() turns line breaks and runs of spaces into single spaces, which keeps the title
    // on its heading line. The fallback applies only to an absent title, not to an empty one.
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
        // A tool result gets its block even when empty, so the call can be seen to have returned
        // nothing. Other text goes out unfenced, as the Markdown it may already be.
        if (result)
            out += fencedBlock(content);
        else if (!content.isEmpty())
            out += content + QStringLiteral("\n");
        for (const ToolCall &call : message.toolCalls.value_or(std::vector<ToolCall>{})) {
            const QString name = call.function ? call.function->name.value_or(QString()) : QString();
            QString arguments = call.function ? call.function->arguments.value_or(QString()) : QString();
            // Arguments that do not parse, such as a call cut off at {"path":, are written as they
            // stand instead of being dropped.
            if (const auto parsed = parseJson(arguments.toUtf8()))
                arguments = indentedJson(*parsed);
            // The name is filled in before the block is joined on, so a %1 inside the arguments
            // stays literal.
            out += QStringLiteral("\nTool call `%1`:\n\n").arg(name) + fencedBlock(arguments, QStringLiteral("json"));
        }
        // Text files in full; images by name (their bytes are in the JSON export).
        for (const Attachment &attachment : attachmentsOf(message)) {
            // Passing both values to one arg() call replaces them in a single pass, so an image
            // name that contains %2 is not filled in with the type.
            if (attachment.kind == Attachment::Kind::image)
                out += QStringLiteral("\nImage `%1` (%2)\n").arg(attachment.name, attachment.mimeType);
            else
                out += QStringLiteral("\nFile `%1`:\n\n").arg(attachment.name) + fencedBlock(attachment.text);
        }
        out += QLatin1Char('\n');
    }
    return out;
}

Imported fromJson(QByteArrayView text)
{
    // Checked before parsing, so an oversized text costs no parse. Exactly 64 MiB is still
    // accepted, and the shift by 20 turns the byte limit into the 64 shown in the message.
    if (text.size() > maximumBytes)
        throw InvalidArgumentError(
            QStringLiteral("the file is larger than %1 MiB; nothing was imported").arg(maximumBytes >> 20));
    JsonParseError error;
    const auto parsed = parseJson(text, JsonReadRules{true, true}, &error);
    if (!parsed)
        throw InvalidArgumentError(error.message);
    // The object test must come first, because value() needs an object. A missing marker reads as
    // null, which differs from 1 and is refused in the same way.
    if (!parsed->is_object() || parsed->value(FormatKey, Json()) != Json(FormatVersion))
        throw InvalidArgumentError(QStringLiteral("the file is not a conversation exported by this app"));
    // Adds the place to a record's failure and changes its type to the one callers expect: the
    // fourth message is reported as messages[3].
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
    // Counted before any record is converted: 100000 messages pass, 100001 are refused.
    if (qsizetype(messages->size()) > maximumMessages)
        throw InvalidArgumentError(QStringLiteral("more than %1 messages; nothing was imported").arg(maximumMessages));
    const QString id = freshId();
    imported.conversation.id = id;
    imported.conversation.pinned = false;
    for (size_t i = 0; i < messages->size(); ++i) {
        ChatMessage message
            = at(QStringLiteral("messages[%1]").arg(i), [&] { return ChatMessage::fromJson((*messages)[i]); });
        message.id = freshId();
        // The conversation's new id has to be written into each message too, or the messages would
        // still point to the id in the file. The order of the list is kept.
        message.conversation = id;
        imported.messages.append(std::move(message));
    }
    return imported;
}

Imported readFile(const QString &path)
{
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        throw InvalidArgumentError(QStringLiteral("cannot read %1: %2").arg(path, input.errorString()));
    // Read to the limit and one byte past it, so a larger file is refused as such.
    return fromJson(input.read(maximumBytes + 1));
}

void writeFile(const QString &path, Format format, const Conversation &conversation, const QList<ChatMessage> &messages)
{
    const QByteArray bytes = format == Format::Json
        ? (indentedJson(toJson(conversation, messages)) + QLatin1Char('\n')).toUtf8()
        : toMarkdown(conversation, messages).toUtf8();
    QSaveFile output(path);
    // The order of the tests matters: commit() runs only after every byte was accepted, and it is
    // what replaces the target. Without it, QSaveFile discards its temporary file when destroyed.
    if (!output.open(QIODevice::WriteOnly) || output.write(bytes) != bytes.size() || !output.commit())
        throw InvalidArgumentError(QStringLiteral("cannot write %1: %2").arg(path, output.errorString()));
}

void store(ConversationController &conversations, const Imported &imported)
{
    // Each message travels with the conversation it belongs to, under the id given by fromJson().
    // An import without messages sends only the final event.
    for (const ChatMessage &message : imported.messages)
        conversations.send(SaveMessage{imported.conversation, message});
    conversations.send(AddConversation{imported.conversation});
}

} // namespace tessary::conversationfile
