/*
 * Stores a message's attachments as a JSON array under one key of its metadata and reads them
 * back. setAttachments writes the array through toJson; attachmentsOf rebuilds the objects through
 * fromJson. The readers find the array with attachmentList, so metadata of another shape counts as
 * no attachments.
 */
#include "attachment.h"

namespace tessary {

namespace {

// The pointer leads into the message's own metadata, so it holds only until that metadata is
// changed.
const Json *attachmentList(const ChatMessage &message)
{
    if (!message.metadata || !message.metadata->is_object())
        return nullptr;
    const auto found = message.metadata->find(attachmentsKey);
    return found != message.metadata->end() && found->is_array() ? &*found : nullptr;
}

// nullopt means missing or not a string; an empty string is a value, so fromJson accepts an empty
// name.
std::optional<QString> textMember(const Json &json, const char *key)
{
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string())
        return std::nullopt;
    return toQString(found->get<std::string>());
}

} // namespace

Json Attachment::toJson() const
{
    Json json = Json::object();
    json["type"] = kind == Kind::image ? "image" : "text";
    json["name"] = toStd(name);
    json["mimeType"] = toStd(mimeType);
    if (kind == Kind::image)
        json["data"] = data.toBase64().toStdString();
    else
        json["text"] = toStd(text);
    return json;
}

std::optional<Attachment> Attachment::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto type = textMember(json, "type");
    const auto name = textMember(json, "name");
    const auto mimeType = textMember(json, "mimeType");
    if (!type || !name || !mimeType)
        return std::nullopt;
    Attachment attachment;
    attachment.name = *name;
    attachment.mimeType = *mimeType;
    if (*type == QLatin1String("image")) {
        const auto data = textMember(json, "data");
        if (!data)
            return std::nullopt;
        // Without the abort option Qt skips invalid characters and would return damaged bytes as
        // an image. An image without bytes is refused too.
        const auto decoded = QByteArray::fromBase64Encoding(data->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty())
            return std::nullopt;
        attachment.kind = Kind::image;
        attachment.data = decoded.decoded;
        return attachment;
    }
    if (*type == QLatin1String("text")) {
        const auto text = textMember(json, "text");
        if (!text)
            return std::nullopt;
        // kind keeps its default here; only the image branch sets it.
        attachment.text = *text;
        return attachment;
    }
    return std::nullopt;
}

// Entries that fromJson refuses are skipped, and the rest keep their order.
std::vector<Attachment> attachmentsOf(const ChatMessage &message)
{
    std::vector<Attachment> attachments;
    if (const Json *list = attachmentList(message))
        for (const Json &entry : *list)
            if (auto attachment = Attachment::fromJson(entry))
                attachments.push_back(std::move(*attachment));
    return attachments;
}

// Looks only at the type and decodes nothing, so it is cheap, but it also counts an image whose
// data attachmentsOf would skip.
bool hasImages(const ChatMessage &message)
{
    if (const Json *list = attachmentList(message))
        for (const Json &entry : *list)
            if (entry.is_object() && entry.value("type", "") == "image")
                return true;
    return false;
}

void setAttachments(ChatMessage &message, const std::vector<Attachment> &attachments)
{
    // Works on a copy so that other metadata keys survive; metadata that is no object is replaced.
    Json metadata = message.metadata && message.metadata->is_object() ? *message.metadata : Json::object();
    if (attachments.empty()) {
        metadata.erase(attachmentsKey);
    } else {
        Json list = Json::array();
        for (const Attachment &attachment : attachments)
            list.push_back(attachment.toJson());
        metadata[attachmentsKey] = std::move(list);
    }
    // Removing the last attachment from a message with no other metadata leaves none at all,
    // rather than an empty object.
    if (metadata.empty())
        message.metadata.reset();
    else
        message.metadata = std::move(metadata);
}

// Copies the stored array as it is, without checking entries, and leaves the other metadata keys
// behind.
std::optional<Json> attachmentMetadata(const ChatMessage &message)
{
    const Json *list = attachmentList(message);
    if (!list || list->empty())
        return std::nullopt;
    return Json{{attachmentsKey, *list}};
}

} // namespace tessary
