#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace tessary {

// Wire and stored JSON keep member order, so every JSON value in the code base is ordered.
using Json = nlohmann::ordered_json;

inline QString toQString(const std::string &utf8) { return QString::fromStdString(utf8); }
inline std::string toStd(const QString &text) { return text.toStdString(); }

// The text form of any JSON value: a string unchanged, numbers in decimal (integers without a
// fraction), true/false, null, arrays as "[a, b]" and objects as "{k: v}".
QString textForm(const Json &value);

// An integer read from a value's text form: 12 and "12" give 12, "-3" gives -3; 12.5, "abc"
// and null give none.
std::optional<qint64> parseInteger(const Json &value);
std::optional<qint64> parseInteger(const QString &text);

// Compact JSON text (no whitespace, members in insertion order).
QString compactJson(const Json &value);
// Two-space indented JSON text, as the tool prompt shows tool descriptions.
QString indentedJson(const Json &value);

// How deep a JSON document from outside the process may nest. Copying, printing or comparing a
// value recurses once per level, so a deeper document (a line of 70,000 "[") would overflow the
// stack long after it was read; every parse stops at this bound instead.
inline constexpr int maxJsonDepth = 512;

struct JsonParseError
{
    enum class Kind { invalid, tooDeep, refused };
    Kind kind = Kind::invalid;
    QString message; // readable: "JSON nested deeper than 512 levels" or the parser's syntax error
};

// Parses JSON text at most maxJsonDepth levels deep (a leading UTF-8 byte-order mark is skipped);
// none when it is not valid JSON or nests deeper, and `error`, when given, says which.
std::optional<Json> parseJson(QByteArrayView utf8, JsonParseError *error = nullptr);

// Stricter reading for documents that become stored data (an import): each refusal is a
// `refused` error naming the key path ("a.b[3].c").
struct JsonReadRules
{
    // Every number is held exactly as the store holds it (a double): integers within ±2^53
    // whatever their written size, and no number too small for a double (1e-400, which would
    // become 0). Numbers too large for one (1e400) are refused by every parse.
    bool exactNumbers = false;
    bool uniqueKeys = false; // a key twice in one object is refused, not last-wins
};
std::optional<Json> parseJson(QByteArrayView utf8, const JsonReadRules &rules, JsonParseError *error = nullptr);

// A text field read the way every record reads one: missing key or null gives none, any other
// value its text form.
std::optional<QString> readTextField(const Json &object, const char *key);

} // namespace tessary
