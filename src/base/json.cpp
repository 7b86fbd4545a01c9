#include "json.h"

namespace tessary {

namespace {

void appendTextForm(QString &out, const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        out += QStringLiteral("null");
        return;
    case Json::value_t::string:
        out += toQString(value.get_ref<const std::string &>());
        return;
    case Json::value_t::array: {
        out += QLatin1Char('[');
        bool first = true;
        for (const auto &element : value) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            appendTextForm(out, element);
        }
        out += QLatin1Char(']');
        return;
    }
    case Json::value_t::object: {
        out += QLatin1Char('{');
        bool first = true;
        for (const auto &[key, element] : value.items()) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            out += toQString(key);
            out += QStringLiteral(": ");
            appendTextForm(out, element);
        }
        out += QLatin1Char('}');
        return;
    }
    default:
        // Numbers and booleans print as JSON does: integers without a fraction, reals in their
        // shortest round-trip form.
        out += toQString(value.dump());
        return;
    }
}

} // namespace

QString textForm(const Json &value)
{
    QString out;
    appendTextForm(out, value);
    return out;
}

std::optional<qint64> parseInteger(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    int start = (text.front() == QLatin1Char('-') || text.front() == QLatin1Char('+')) ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    for (int i = start; i < text.size(); ++i) {
        if (!text.at(i).isDigit() || text.at(i).unicode() > 127)
            return std::nullopt;
    }
    bool ok = false;
    const qint64 result = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(result) : std::nullopt;
}

std::optional<qint64> parseInteger(const Json &value)
{
    return parseInteger(textForm(value));
}

QString compactJson(const Json &value)
{
    return toQString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString indentedJson(const Json &value)
{
    return toQString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

namespace {

// The library's own tree builder with a depth count in front: the parse stops at the first
// container past the bound. The parser itself keeps its nesting on the heap; only the tree it
// builds would be unsafe to use.
class BoundedTreeBuilder
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit BoundedTreeBuilder(Json &root)
        : m_builder(root, false)
    {
    }

    bool null() { return m_builder.null(); }
    bool boolean(bool value) { return m_builder.boolean(value); }
    bool number_integer(number_integer_t value) { return m_builder.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return m_builder.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t &text) { return m_builder.number_float(value, text); }
    bool string(string_t &value) { return m_builder.string(value); }
    bool binary(binary_t &value) { return m_builder.binary(value); }
    bool key(string_t &value) { return m_builder.key(value); }
    bool start_object(std::size_t size) { return enter() && m_builder.start_object(size); }
    bool end_object()
    {
        --m_depth;
        return m_builder.end_object();
    }
    bool start_array(std::size_t size) { return enter() && m_builder.start_array(size); }
    bool end_array()
    {
        --m_depth;
        return m_builder.end_array();
    }
    template<class Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &exception)
    {
        m_error.kind = JsonParseError::Kind::invalid;
        m_error.message = QString::fromUtf8(exception.what());
        // "[json.exception.parse_error.101] parse error at line 1, ..." reads better without the tag.
        if (m_error.message.startsWith(QLatin1Char('[')))
            m_error.message = m_error.message.mid(m_error.message.indexOf(QLatin1Char(']')) + 1).trimmed();
        return false;
    }

    const JsonParseError &error() const { return m_error; }

private:
    bool enter()
    {
        if (++m_depth <= maxJsonDepth)
            return true;
        m_error.kind = JsonParseError::Kind::tooDeep;
        m_error.message = QStringLiteral("JSON nested deeper than %1 levels").arg(maxJsonDepth);
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_builder;
    JsonParseError m_error;
    int m_depth = 0;
};

} // namespace

std::optional<Json> parseJson(QByteArrayView utf8, JsonParseError *error)
{
    Json parsed;
    BoundedTreeBuilder builder(parsed);
    const char *begin = utf8.data() ? utf8.data() : "";
    if (!Json::sax_parse(begin, begin + utf8.size(), &builder)) {
        if (error)
            *error = builder.error();
        return std::nullopt;
    }
    return parsed;
}

std::optional<QString> readTextField(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return textForm(*it);
}

} // namespace tessary
