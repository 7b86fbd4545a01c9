#include "jsonrpcmessage.h"

#include "llm/replytext.h"

#include "base/errors.h"

namespace tessary::mcp {

namespace {
Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(toStd(*text)) : Json(nullptr);
}
} // namespace

Json JsonRpcError::toJson() const
{
    Json out = Json::object();
    out["code"] = code ? Json(*code) : Json(nullptr);
    out["message"] = optionalText(message);
    out["data"] = data;
    return out;
}

JsonRpcError JsonRpcError::fromJson(const Json &object)
{
    JsonRpcError error;
    const auto it = object.find("code");
    error.code = parseInteger(it == object.end() ? Json(nullptr) : *it);
    error.message = readTextField(object, "message");
    if (const auto data = object.find("data"); data != object.end())
        error.data = *data;
    return error;
}

Json JsonRpcMessage::toJson() const
{
    Json out = Json::object();
    out["id"] = wireId.is_null() ? optionalText(id) : wireId;
    out["jsonrpc"] = toStd(jsonrpc);
    out["method"] = optionalText(method);
    out["params"] = params;
    out["result"] = result;
    out["error"] = error ? error->toJson() : Json(nullptr);
    for (auto it = out.begin(); it != out.end();) {
        if (it->is_null())
            it = out.erase(it);
        else
            ++it;
    }
    return out;
}

QString JsonRpcMessage::toWireText() const
{
    return compactJson(toJson());
}

QByteArray JsonRpcMessage::toWireBytes() const
{
    const std::string text = toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

JsonRpcMessage JsonRpcMessage::fromJson(const Json &object)
{
    if (!object.is_object())
        throw InvalidArgumentError(QStringLiteral("a JSON-RPC message must be a JSON object"));
    JsonRpcMessage message;
    message.id = readTextField(object, "id");
    if (message.id)
        message.receivedId = object["id"];
    message.jsonrpc = readTextField(object, "jsonrpc").value_or(QStringLiteral("2.0"));
    message.method = readTextField(object, "method");
    if (const auto it = object.find("params"); it != object.end())
        message.params = *it;
    if (const auto it = object.find("result"); it != object.end())
        message.result = *it;
    Json error = Json::object();
    if (const auto it = object.find("error"); it != object.end() && !it->is_null())
        error = *it;
    if (!error.is_object())
        throw InvalidArgumentError(QStringLiteral("the \"error\" member must be a JSON object"));
    message.error = JsonRpcError::fromJson(error);
    return message;
}

namespace {

// How much of a refusal reason (the parser's words, which may quote the line) is kept.
constexpr qsizetype maxReasonChars = 200;

qsizetype skipSpace(QByteArrayView text, qsizetype at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    return at;
}

// The end of the string that starts at `at` (its opening quote), or -1 when it does not end.
qsizetype stringEnd(QByteArrayView text, qsizetype at)
{
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return -1;
}

// The end of the value that starts at `at`, found by its brackets and strings alone: what the
// value holds (a number out of range, a bad escape, any depth) does not matter.
qsizetype valueEnd(QByteArrayView text, qsizetype at)
{
    qsizetype depth = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            at = stringEnd(text, at);
            if (at < 0)
                return -1;
            if (depth == 0)
                return at;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                return at; // the end of the enclosing object
            if (--depth == 0)
                return at + 1;
        } else if (c == ',' && depth == 0) {
            return at;
        }
        ++at;
    }
    return depth == 0 ? at : -1;
}

// The top-level "id" of a JSON object whose other members may be unreadable: the members are
// walked by their brackets and strings, and only the id's own value is parsed.
std::optional<QString> readTopLevelId(QByteArrayView text)
{
    qsizetype at = skipSpace(text, 0);
    if (at >= text.size() || text[at] != '{')
        return std::nullopt;
    at = skipSpace(text, at + 1);
    while (at < text.size() && text[at] == '"') {
        const qsizetype keyEnd = stringEnd(text, at);
        if (keyEnd < 0)
            return std::nullopt;
        const QByteArrayView key = text.sliced(at, keyEnd - at);
        at = skipSpace(text, keyEnd);
        if (at >= text.size() || text[at] != ':')
            return std::nullopt;
        at = skipSpace(text, at + 1);
        const qsizetype end = valueEnd(text, at);
        if (end < 0)
            return std::nullopt;
        if (key == "\"id\"") {
            const auto id = parseJson(text.sliced(at, end - at));
            if (!id || id->is_null() || id->is_structured())
                return std::nullopt;
            return textForm(*id);
        }
        at = skipSpace(text, end);
        if (at >= text.size() || text[at] != ',')
            return std::nullopt;
        at = skipSpace(text, at + 1);
    }
    return std::nullopt;
}

QString shortened(QString reason)
{
    if (reason.size() > maxReasonChars)
        reason = reason.left(maxReasonChars) + QStringLiteral("…");
    return reason;
}

} // namespace

DecodedLine JsonRpcMessage::decode(QByteArrayView line)
{
    DecodedLine out;
    if (line.startsWith("\xEF\xBB\xBF"))
        line = line.sliced(3);
    // Cheap rejection of log text and blank lines before the parser sees them.
    line = line.trimmed();
    if (!line.startsWith('{'))
        return out;
    // A server that writes another encoding still gets its answer read; the parser itself
    // refuses any byte that is not UTF-8.
    QByteArray repaired;
    if (!line.isValidUtf8()) {
        repaired = QString::fromUtf8(line).toUtf8();
        line = repaired;
    }
    JsonParseError error;
    auto json = parseJson(line, &error);
    if (!json && line.contains("\\u")) {
        // Lone UTF-16 surrogates ("\ud800" alone, which JavaScript servers write) read as
        // U+FFFD, as in model replies; the parser refuses them.
        const QByteArray mended = replytext::withLoneSurrogatesReplaced(line.toByteArray());
        if (mended != line) {
            repaired = mended;
            line = repaired;
            json = parseJson(line, &error);
        }
    }
    if (!json) {
        out.refusal = shortened(error.message);
        out.refusedId = readTopLevelId(line);
        return out;
    }
    if (!json->is_object())
        return out;
    try {
        out.message = fromJson(*json);
    } catch (const Error &e) {
        out.refusal = shortened(e.message());
        if (const auto id = json->find("id"); id != json->end() && !id->is_null() && !id->is_structured())
            out.refusedId = textForm(*id);
    }
    return out;
}

std::optional<JsonRpcMessage> JsonRpcMessage::decodeLine(QByteArrayView line)
{
    return decode(line).message;
}

JsonRpcMessage JsonRpcMessage::request(QString id, QString method, Json params)
{
    JsonRpcMessage message;
    message.id = std::move(id);
    message.method = std::move(method);
    message.params = std::move(params);
    return message;
}

JsonRpcMessage JsonRpcMessage::notification(QString method, Json params)
{
    JsonRpcMessage message;
    message.method = std::move(method);
    message.params = std::move(params);
    return message;
}

} // namespace tessary::mcp
