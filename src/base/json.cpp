#include "json.h"

#include <unordered_set>
#include <vector>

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

    explicit BoundedTreeBuilder(Json &root, JsonReadRules rules = {})
        : m_builder(root, false)
        , m_rules(rules)
        , m_tracking(rules.exactNumbers || rules.uniqueKeys)
    {
    }

    bool null() { return value() && m_builder.null(); }
    bool boolean(bool value) { return this->value() && m_builder.boolean(value); }
    bool number_integer(number_integer_t value)
    {
        const quint64 magnitude = value < 0 ? quint64(0) - quint64(value) : quint64(value);
        return this->value() && exactInteger(magnitude, QString::number(value)) && m_builder.number_integer(value);
    }
    bool number_unsigned(number_unsigned_t value)
    {
        return this->value() && exactInteger(value, QString::number(value)) && m_builder.number_unsigned(value);
    }
    bool number_float(number_float_t value, const string_t &text)
    {
        return this->value() && exactReal(value, text) && m_builder.number_float(value, text);
    }
    bool string(string_t &value)
    {
        const bool kept = this->value() && m_builder.string(value);
        // `value` is the reader's own buffer, copied into the tree: a large one is let go now
        // rather than kept to the end, so an imported text is not held three times.
        if (m_tracking && value.capacity() > (1 << 20))
            string_t().swap(value);
        return kept;
    }
    bool binary(binary_t &value) { return this->value() && m_builder.binary(value); }
    bool key(string_t &value)
    {
        if (m_tracking) {
            Level &level = m_levels.back();
            level.key = value;
            if (m_rules.uniqueKeys && !level.keys.insert(value).second)
                return refuse(QStringLiteral("the key appears twice in one object"));
        }
        return m_builder.key(value);
    }
    bool start_object(std::size_t size) { return value() && enter(true) && m_builder.start_object(size); }
    bool end_object()
    {
        leave();
        return m_builder.end_object();
    }
    bool start_array(std::size_t size) { return value() && enter(false) && m_builder.start_array(size); }
    bool end_array()
    {
        leave();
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
    // Where the reader is, for naming a refused value's key path.
    struct Level
    {
        bool object = false;
        std::string key; // the member being read
        qint64 index = -1; // the element being read
        std::unordered_set<std::string> keys; // with uniqueKeys
    };

    static constexpr quint64 ExactLimit = quint64(1) << 53;

    bool enter(bool object)
    {
        if (++m_depth > maxJsonDepth) {
            m_error.kind = JsonParseError::Kind::tooDeep;
            m_error.message = QStringLiteral("JSON nested deeper than %1 levels").arg(maxJsonDepth);
            return false;
        }
        if (m_tracking)
            m_levels.push_back(Level{object, {}, -1, {}});
        return true;
    }

    void leave()
    {
        --m_depth;
        if (m_tracking)
            m_levels.pop_back();
    }

    // Every value (containers included) starts here: inside a list it is the next element.
    bool value()
    {
        if (m_tracking && !m_levels.empty() && !m_levels.back().object)
            ++m_levels.back().index;
        return true;
    }

    bool exactInteger(quint64 magnitude, const QString &text)
    {
        if (!m_rules.exactNumbers || magnitude <= ExactLimit)
            return true;
        return refuse(QStringLiteral("the integer %1 cannot be stored exactly").arg(text));
    }

    bool exactReal(double value, const string_t &text)
    {
        if (!m_rules.exactNumbers)
            return true;
        const bool integerText = text.find_first_of(".eE") == std::string::npos;
        // The reader itself refuses numbers too large for a double ("number overflow").
        if (integerText) // an integer too large for 64 bits reaches here as a double
            return refuse(QStringLiteral("the integer %1 cannot be stored exactly").arg(QString::fromStdString(text)));
        if (value == 0) {
            const std::string mantissa = text.substr(0, text.find_first_of("eE"));
            if (mantissa.find_first_of("123456789") != std::string::npos)
                return refuse(QStringLiteral("the number %1 is too small to be stored (it would become 0)")
                                  .arg(QString::fromStdString(text)));
        }
        return true;
    }

    bool refuse(const QString &why)
    {
        QString path;
        for (const Level &level : m_levels) {
            if (level.object)
                path += (path.isEmpty() ? QString() : QStringLiteral(".")) + QString::fromStdString(level.key);
            else
                path += QStringLiteral("[%1]").arg(level.index);
        }
        m_error.kind = JsonParseError::Kind::refused;
        m_error.message = path.isEmpty() ? why : path + QStringLiteral(": ") + why;
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_builder;
    JsonReadRules m_rules;
    bool m_tracking;
    std::vector<Level> m_levels;
    JsonParseError m_error;
    int m_depth = 0;
};

} // namespace

std::optional<Json> parseJson(QByteArrayView utf8, JsonParseError *error)
{
    return parseJson(utf8, JsonReadRules{}, error);
}

std::optional<Json> parseJson(QByteArrayView utf8, const JsonReadRules &rules, JsonParseError *error)
{
    Json parsed;
    BoundedTreeBuilder builder(parsed, rules);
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
