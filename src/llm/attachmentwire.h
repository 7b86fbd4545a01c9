#pragma once

// A message's attached files in each provider's request: text files as fenced blocks under
// their names after the message's text; images as OpenAI-style "image_url" parts with a data
// URL (OpenAI, Grok), Claude "image" blocks, or Ollama's "images" list. A provider that takes
// no images (DeepSeek) gets a line in their place saying the image was not sent: the window
// refuses to send a new image there, but a conversation may hold older ones.

#include "llmprovider.h"
#include "model/chatmessage.h"

namespace tessary::attachmentwire {

enum class ImageForm { imageUrlParts, claudeBlocks, ollamaImages, none };

ImageForm imageFormOf(LLMProvider provider);
inline bool takesImages(LLMProvider provider)
{
    return imageFormOf(provider) != ImageForm::none;
}

// The message's text, then each text file as "File `name`:" and a fenced block (and, with
// ImageForm::none, a line for each image left out).
QString textOf(const ChatMessage &message, ImageForm form);
// The message's "content": unchanged (text or null) without attachments; the text with the
// files otherwise, and the images as parts (imageUrlParts) or blocks (claudeBlocks) with it.
Json contentOf(const ChatMessage &message, ImageForm form);
// Ollama's "images": each image's bytes in base64; none without images.
std::optional<Json> ollamaImagesOf(const ChatMessage &message);

} // namespace tessary::attachmentwire
