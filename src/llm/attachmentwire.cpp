#include "attachmentwire.h"

#include "base/fencedblock.h"
#include "model/attachment.h"
#include "model/recordjson.h"

namespace tessary::attachmentwire {

ImageForm imageFormOf(LLMProvider provider)
{
    switch (provider) {
    case LLMProvider::openai:
    case LLMProvider::grok:
        return ImageForm::imageUrlParts;
    case LLMProvider::claude:
        return ImageForm::claudeBlocks;
    case LLMProvider::ollama:
        return ImageForm::ollamaImages;
    case LLMProvider::deepseek:
        return ImageForm::none;
    }
    return ImageForm::none;
}

QString textOf(const ChatMessage &message, ImageForm form)
{
    QStringList parts;
    if (message.content && !message.content->isEmpty())
        parts << *message.content;
    for (const Attachment &attachment : attachmentsOf(message)) {
        if (attachment.kind == Attachment::Kind::text)
            parts << QStringLiteral("File `%1`:\n").arg(attachment.name) + fencedBlock(attachment.text);
        else if (form == ImageForm::none)
            parts << QStringLiteral("(The image `%1` was not sent: this model service takes no images.)")
                         .arg(attachment.name);
    }
    return parts.join(QStringLiteral("\n\n"));
}

Json contentOf(const ChatMessage &message, ImageForm form)
{
    const std::vector<Attachment> attachments = attachmentsOf(message);
    if (attachments.empty())
        return jsonOf(message.content);
    const QString text = textOf(message, form);
    if (!hasImages(message) || form == ImageForm::none || form == ImageForm::ollamaImages)
        return toStd(text);
    Json parts = Json::array();
    if (form == ImageForm::imageUrlParts && !text.isEmpty())
        parts.push_back({{"type", "text"}, {"text", toStd(text)}});
    for (const Attachment &image : attachments) {
        if (image.kind != Attachment::Kind::image)
            continue;
        const std::string data = image.data.toBase64().toStdString();
        if (form == ImageForm::imageUrlParts)
            parts.push_back(
                {{"type", "image_url"}, {"image_url", {{"url", "data:" + toStd(image.mimeType) + ";base64," + data}}}});
        else
            parts.push_back({{"type", "image"},
                {"source", {{"type", "base64"}, {"media_type", toStd(image.mimeType)}, {"data", data}}}});
    }
    // Claude reads images best before the text that asks about them.
    if (form == ImageForm::claudeBlocks && !text.isEmpty())
        parts.push_back({{"type", "text"}, {"text", toStd(text)}});
    return parts;
}

std::optional<Json> ollamaImagesOf(const ChatMessage &message)
{
    Json images = Json::array();
    for (const Attachment &attachment : attachmentsOf(message))
        if (attachment.kind == Attachment::Kind::image)
            images.push_back(attachment.data.toBase64().toStdString());
    if (images.empty())
        return std::nullopt;
    return images;
}

} // namespace tessary::attachmentwire
