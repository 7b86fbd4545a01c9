#include "jsonrpcmessage.h"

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

// Reads only the top-level "id" of a document, however deep the rest nests: the parser keeps its
// nesting on the heap and this handler builds nothing.
class TopLevelIdReader
{
public:
    std::optional<QString> id;

    bool null() { return scalar(Json()); }
    bool boolean(bool value) { return scalar(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return scalar(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string &) { return scalar(Json(value)); }
    bool string(std::string &value) { return scalar(Json(value)); }
    bool binary(Json::binary_t &) { return true; }
    bool key(std::string &name)
    {
        m_idNext = m_depth == 1 && name == "id";
        return true;
    }
    bool start_object(std::size_t) { return enter(); }
    bool start_array(std::size_t) { return enter(); }
    bool end_object() { return leave(); }
    bool end_array() { return leave(); }
    template<class Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &)
    {
        return false;
    }

private:
    bool scalar(const Json &value)
    {
        if (std::exchange(m_idNext, false) && !value.is_null())
            id = textForm(value);
        return true;
    }
    bool enter()
    {
        m_idNext = false;
        ++m_depth;
        return true;
    }
    bool leave()
    {
        --m_depth;
        return true;
    }
    int m_depth = 0;
    bool m_idNext = false;
};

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
    const auto json = parseJson(line, &error);
    if (!json) {
        if (error.kind == JsonParseError::Kind::tooDeep) {
            out.tooDeep = true;
            TopLevelIdReader reader;
            Json::sax_parse(line.begin(), line.end(), &reader);
            out.tooDeepId = reader.id;
        }
        return out;
    }
    if (!json->is_object())
        return out;
    try {
        out.message = fromJson(*json);
    } catch (const Error &) {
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
