#pragma once

// One conversation as a file of its own: Markdown to read (roles, tool calls and their results
// in fenced blocks, the text as stored, so formulas stay TeX) and JSON to import again (the
// records as stored). Reading a file is bounded and all or nothing: the whole file is checked
// before anything of it is given back.

#include "conversationstate.h"

#include <QByteArray>

namespace tessary {

class ConversationController;

namespace conversationfile {

inline constexpr qint64 maximumBytes = qint64(64) << 20;
inline constexpr qsizetype maximumMessages = 100000;

// {"tessaryConversation": 1, "conversation": {...}, "messages": [...]}
Json toJson(const Conversation &conversation, const QList<ChatMessage> &messages);
QString toMarkdown(const Conversation &conversation, const QList<ChatMessage> &messages);

struct Imported
{
    Conversation conversation;
    QList<ChatMessage> messages;
};

// Reads a JSON export; the conversation and its messages get fresh ids (so importing twice
// gives two conversations). Throws InvalidArgumentError naming what is wrong: too large, not
// JSON, too deep, not an export, or a record that does not read (with its place).
Imported fromJson(QByteArrayView text);

// Reads the JSON export in `path` as fromJson() does; a file that cannot be read is refused
// naming it.
Imported readFile(const QString &path);

enum class Format { Markdown, Json };

// Writes the conversation to `path` whole or not at all (a failed write leaves any earlier file
// there as it was). Throws InvalidArgumentError naming the file and the reason.
void writeFile(const QString &path, Format format, const Conversation &conversation, const QList<ChatMessage> &messages);

// Stores an import: its messages first, then the conversation, which is selected (a crash in
// between leaves messages no conversation lists, never a conversation without its messages).
void store(ConversationController &conversations, const Imported &imported);

} // namespace conversationfile

} // namespace tessary
