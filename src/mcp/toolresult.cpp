/*
 * Turns the content of a tool result into text items. modelContent walks the array, keeps text
 * items whole and passes the others to itemText, which words each by its type. Binary items end in
 * binaryText, which works out a size from the length and padding of the base64 and never decodes
 * it. No state is kept between calls, and malformed input gives an empty string, a notice or
 * nullopt.
 */
#include "toolresult.h"

namespace tessary::mcp {

namespace {

// A missing or non-string member reads as empty, so callers test isEmpty(). The cut at 2000
// characters bounds descriptive fields such as names and addresses; text content must not be read
// through here.
QString stringMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? toQString(it->get<std::string>()).left(2000) : QString();
}

qint64 base64Size(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return 0;
    // A reference, because the string can be many megabytes and only its length and last two
    // characters matter.
    const std::string &data = it->get_ref<const std::string &>();
    const bool two = data.size() >= 2 && data[data.size() - 2] == '=';
    const bool one = !data.empty() && data.back() == '=';
    return ToolResult::decodedSize(qsizetype(data.size()), two, one);
}

// "[image/png image, 1.2 KB]", or the refusal of one past the limit.
QString binaryText(const QString &kind, const QString &mimeType, const Json &item, const char *dataKey)
{
    const QString type = mimeType.isEmpty() ? QStringLiteral("unknown type") : mimeType;
    const QString size = ToolResult::sizeText(base64Size(item, dataKey));
    // The limit counts base64 characters, while the notice speaks of decoded bytes: 20 MiB of
    // base64 times 3/4 is shown as "15.0 MB".
    if (ToolResult::tooLarge(item))
        return QStringLiteral("[%1 (%2, %3) refused: larger than the %4 limit]")
            .arg(kind, type, size, ToolResult::sizeText(ToolResult::maxItemBytes * 3 / 4));
    return QStringLiteral("[%1: %2, %3]").arg(kind, type, size);
}

} // namespace

// Four characters carry three bytes, less one per padding sign: 8 characters ending in "==" give 6
// - 2 = 4. padded2 is tested first since padded1 is also true then. An incomplete last group is
// not counted, and the result never drops below 0.
qint64 ToolResult::decodedSize(qsizetype base64Chars, bool padded2, bool padded1)
{
    const qint64 whole = qint64(base64Chars) / 4 * 3;
    return std::max<qint64>(0, whole - (padded2 ? 2 : padded1 ? 1 : 0));
}

QString ToolResult::sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}

bool ToolResult::tooLarge(const Json &item)
{
    // The bytes sit under "data" in images and audio and under "blob" in resources. A resource
    // must be passed as its inner object, as itemText does. Exactly maxItemBytes is still
    // accepted.
    for (const char *key : {"data", "blob"}) {
        const auto it = item.find(key);
        if (it != item.end() && it->is_string() && qsizetype(it->get_ref<const std::string &>().size()) > maxItemBytes)
            return true;
    }
    return false;
}

QString ToolResult::itemText(const Json &item)
{
    const QString type = stringMember(item, "type");
    if (type == QLatin1String("text"))
        return item.value("text", Json()).is_string() ? toQString(item["text"].get<std::string>()) : QString();
    if (type == QLatin1String("image") || type == QLatin1String("audio"))
        return binaryText(type, stringMember(item, "mimeType"), item, "data");
    if (type == QLatin1String("resource_link")) {
        QString text = QStringLiteral("[resource link: %1").arg(stringMember(item, "uri"));
        if (const QString name = stringMember(item, "name"); !name.isEmpty())
            text += QStringLiteral(", named \"%1\"").arg(name);
        if (const QString mime = stringMember(item, "mimeType"); !mime.isEmpty())
            text += QStringLiteral(", ") + mime;
        if (const QString description = stringMember(item, "description"); !description.isEmpty())
            text += QStringLiteral(": ") + description;
        return text + QLatin1Char(']');
    }
    if (type == QLatin1String("resource")) {
        const Json resource = item.value("resource", Json::object());
        if (!resource.is_object())
            return QStringLiteral("[resource without content]");
        const QString uri = stringMember(resource, "uri");
        // Text wins over a blob when a resource has both.
        if (resource.value("text", Json()).is_string()) {
            QString text = toQString(resource["text"].get<std::string>());
            if (text.size() > maxEmbeddedChars)
                text = text.left(maxEmbeddedChars) + QStringLiteral("\n[… cut at %1 characters]").arg(maxEmbeddedChars);
            return QStringLiteral("[resource %1]\n%2").arg(uri, text);
        }
        return binaryText(QStringLiteral("resource ") + uri, stringMember(resource, "mimeType"), resource, "blob");
    }
    // An item of unknown type is handed on as its own JSON, cut to the bound.
    return compactJson(item).left(maxEmbeddedChars);
}

std::optional<Json> ToolResult::modelContent(const Json &result)
{
    if (!result.is_object())
        return std::nullopt;
    const auto content = result.find("content");
    if (content == result.end() || !content->is_array())
        return std::nullopt;
    Json out = Json::array();
    bool anyText = false;
    for (const Json &item : *content) {
        // One entry that is no object voids the whole result, not just that entry.
        if (!item.is_object())
            return std::nullopt;
        const bool text = item.value("type", Json()) == "text";
        anyText = anyText || text;
        // Text items go on as the server wrote them.
        out.push_back(text ? item : Json{{"type", "text"}, {"text", toStd(itemText(item))}});
    }
    // Only a "text" item suppresses the structured content: with just an image, its description is
    // followed by the JSON. An empty array still counts as content.
    if (const auto structured = result.find("structuredContent");
        !anyText && structured != result.end() && !structured->is_null())
        out.push_back(Json{{"type", "text"}, {"text", toStd(indentedJson(*structured).left(maxEmbeddedChars))}});
    return out;
}

} // namespace tessary::mcp
