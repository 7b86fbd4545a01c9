#pragma once

// JSON-RPC 2.0 records: every message between Tessary and an MCP server is a JsonRpcMessage,
// written on the wire as the compact text of toJson() and read back with fromJson().

#include "base/json.h"

#include <QString>

#include <optional>

namespace tessary::mcp {

struct DecodedLine;

struct JsonRpcError
{
    std::optional<qint64> code;
    std::optional<QString> message;
    Json data; // null when absent

    bool operator==(const JsonRpcError &) const = default;

    // Always exactly "code", "message", "data"; absent members are written as null.
    Json toJson() const;
    // Code is read from its text form and kept only when it is a whole integer.
    static JsonRpcError fromJson(const Json &object);
};

struct JsonRpcMessage
{
    std::optional<QString> id; // text inside the client, whatever the wire held
    // The id exactly as the wire held it (a number stays a number), kept on decoded messages so
    // that an answer to the server's own request can carry it back unchanged.
    Json receivedId;
    // Written as the id in place of the text id when set: the answer to a server's request.
    Json wireId;
    QString jsonrpc = QStringLiteral("2.0");
    std::optional<QString> method;
    Json params; // null when absent
    Json result; // null when absent
    std::optional<JsonRpcError> error;

    bool operator==(const JsonRpcMessage &) const = default;

    bool isRequest() const { return id && !id->isEmpty() && method.has_value(); }

    // Members in the order id, jsonrpc, method, params, result, error; null members removed.
    Json toJson() const;
    // Compact wire text of toJson(): one line, no whitespace.
    QString toWireText() const;
    QByteArray toWireBytes() const;

    // Throws InvalidArgumentError when `object` is not an object or its "error" is not one.
    // A decoded message always carries an error record (all absent when the input had none).
    static JsonRpcMessage fromJson(const Json &object);
    // One incoming line: none when it is not JSON, not an object or has a malformed error.
    static std::optional<JsonRpcMessage> decodeLine(QByteArrayView line);

    // What one incoming line held (see DecodedLine).
    static DecodedLine decode(QByteArrayView line);

    static JsonRpcMessage request(QString id, QString method, Json params = nullptr);
    static JsonRpcMessage notification(QString method, Json params = nullptr);
};

// Bytes that are not UTF-8 and escapes of lone UTF-16 surrogates read as U+FFFD, and a leading
// byte-order mark is skipped. A line that is no JSON object at all (log text, an array) is
// dropped silently; one that looks like a message but cannot be taken (nested deeper than
// maxJsonDepth, a number out of range, an "error" that is no object) says why, and its top-level
// "id" is still read when it can be, so that the request it answers fails at once.
struct DecodedLine
{
    std::optional<JsonRpcMessage> message;
    QString refusal; // empty unless the line was refused
    std::optional<QString> refusedId;
};

} // namespace tessary::mcp
