#pragma once

// A file given with a user's message: a text file's text or an image's bytes. A message keeps
// its files in its metadata, under "attachments", so they are stored, exported and imported
// with it; the request bodies send them in each provider's form.

#include "chatmessage.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tessary {

struct Attachment
{
    enum class Kind { text, image };

    Kind kind = Kind::text;
    QString name; // the file's name, without its folder
    QString mimeType; // "text/plain", "image/png", "image/jpeg", "image/webp", "image/gif"
    QString text; // a text file's content
    QByteArray data; // an image's bytes, as sent

    bool operator==(const Attachment &) const = default;

    // {"type": "text"|"image", "name", "mimeType", "text"} or, for an image, "data" in base64.
    Json toJson() const;
    // None for an entry that is not one (a damaged or foreign record is skipped, not sent).
    static std::optional<Attachment> fromJson(const Json &json);
};

inline constexpr char attachmentsKey[] = "attachments";

std::vector<Attachment> attachmentsOf(const ChatMessage &message);
bool hasImages(const ChatMessage &message);
// Replaces the message's attachments (none removes the key).
void setAttachments(ChatMessage &message, const std::vector<Attachment> &attachments);
// The metadata a model request keeps of a message: its attachments alone, or none.
std::optional<Json> attachmentMetadata(const ChatMessage &message);

} // namespace tessary
