/*
 * Converts JSON values to and from a compact binary form and can check beforehand whether a value
 * fits it. Writer walks the value recursively and appends to one buffer; Reader walks the bytes
 * with a position that moves forward and is checked against the end before each read. problemOf()
 * makes its own walk to find the key path of a failure, so a change to the limits on depth,
 * integers or reals has to be made in both walks. Failures leave as exceptions, so no partial
 * result is returned.
 */
#include "taggedvalue.h"

#include "base/errors.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace tessary {

namespace {

// Up to this magnitude each integer has a double of its own. Writing refuses integers beyond it,
// and reading uses the same bound to decide whether a double may become an integer again.
constexpr quint64 MaxExactInteger = quint64(1) << 53;

// Expects an integer value; callers check the type first.
bool isExactInteger(const Json &value)
{
    // Unsigned values are compared as unsigned: 2^64 - 1 read as a qint64 would become -1 and pass
    // the range check below.
    if (value.is_number_unsigned())
        return value.get<quint64>() <= MaxExactInteger;
    const qint64 v = value.get<qint64>();
    return v >= -qint64(MaxExactInteger) && v <= qint64(MaxExactInteger);
}

// Why `value` cannot be stored, with the key path of the first place that fails.
std::optional<QString> problemOf(const Json &value, const QString &path, int depth)
{
    // The outermost value has depth 0, so a value at depth maxJsonDepth itself still passes. The
    // check also bounds the recursion.
    if (depth > maxJsonDepth)
        return path + QStringLiteral(": nested deeper than %1 levels").arg(maxJsonDepth);
    switch (value.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        if (!isExactInteger(value))
            return path + QStringLiteral(": the integer %1 cannot be stored exactly").arg(toQString(value.dump()));
        return std::nullopt;
    case Json::value_t::number_float:
        if (!std::isfinite(value.get<double>()))
            return path + QStringLiteral(": a non-finite number cannot be stored");
        return std::nullopt;
    case Json::value_t::array:
        for (size_t i = 0; i < value.size(); ++i)
            if (auto problem = problemOf(value[i], path + QStringLiteral("[%1]").arg(i), depth + 1))
                return problem;
        return std::nullopt;
    case Json::value_t::object:
        // The path grows on the way down: with `path` "doc", the value {"a": [1, NaN]} is reported
        // at "doc.a[1]". The first problem found ends the walk.
        for (const auto &[key, element] : value.items())
            if (auto problem = problemOf(element, path + QLatin1Char('.') + toQString(key), depth + 1))
                return problem;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Appends the encoding of one value to `out`. value() and array() call each other for nested data;
// when one of them throws, `out` holds a partial encoding and must not be used.
class Writer
{
public:
    QByteArray out;

    Writer() { out.reserve(4096); }

    void byte(quint8 value) { out.append(char(value)); }
    void u32(quint32 value)
    {
        char raw[4];
        qToLittleEndian(value, raw);
        out.append(raw, 4);
    }
    // Copies the bit pattern with memcpy, which avoids reading a double through a pointer of
    // another type, then fixes the byte order whatever the host's is. 1.0 has the bits
    // 0x3FF0000000000000 and is written as 00 00 00 00 00 00 F0 3F.
    void real(double value)
    {
        quint64 bits;
        std::memcpy(&bits, &value, 8);
        char raw[8];
        qToLittleEndian(bits, raw);
        out.append(raw, 8);
    }
    void count(size_t n)
    {
        // Checked before the cast: a size of 2^32 + 1 would otherwise be written as 1, and the
        // reader would take the rest of the elements for something else.
        if (n > 0xFFFFFFFFu)
            throw InvalidArgumentError(QStringLiteral("a stored list or text is too long"));
        u32(quint32(n));
    }
    // The length is in UTF-8 bytes, not characters: "é" has length 2.
    void text(const std::string &utf8)
    {
        count(utf8.size());
        out.append(utf8.data(), qsizetype(utf8.size()));
    }

    static double integerAsDouble(const Json &value)
    {
        // Compared as integers: 2^53 + 1 becomes 2^53 as a double and would pass a check made
        // after the conversion.
        if (!isExactInteger(value))
            throw InvalidArgumentError(QStringLiteral("the integer %1 cannot be stored exactly").arg(toQString(value.dump())));
        return value.is_number_unsigned() ? double(value.get<quint64>()) : double(value.get<qint64>());
    }
    static double finiteReal(const Json &value)
    {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            throw InvalidArgumentError(QStringLiteral("a non-finite number cannot be stored"));
        return d;
    }

    // True for an empty array, which is why array() rules that case out before each call.
    template<typename Predicate>
    static bool all(const Json &array, Predicate predicate)
    {
        for (const auto &element : array)
            if (!predicate(element))
                return false;
        return true;
    }

    // Writes the tag, then the payload. {"a": true} becomes 0B, 01 00 00 00 for one member, 04, 01
    // 00 00 00, 61 for the key, and 03 01 for the value.
    void value(const Json &value, int depth)
    {
        if (depth > maxJsonDepth)
            throw InvalidArgumentError(QStringLiteral("a stored value is nested too deeply"));
        switch (value.type()) {
        case Json::value_t::null:
            byte(ValueTag::Null);
            return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            byte(ValueTag::Integer);
            real(integerAsDouble(value));
            return;
        case Json::value_t::number_float:
            byte(ValueTag::Real);
            real(finiteReal(value));
            return;
        case Json::value_t::boolean:
            byte(ValueTag::Boolean);
            byte(value.get<bool>() ? 1 : 0);
            return;
        case Json::value_t::string:
            byte(ValueTag::Text);
            text(value.get_ref<const std::string &>());
            return;
        case Json::value_t::binary: {
            const auto &binary = value.get_binary();
            byte(ValueTag::ByteList);
            count(binary.size());
            out.append(reinterpret_cast<const char *>(binary.data()), qsizetype(binary.size()));
            return;
        }
        case Json::value_t::array:
            array(value, depth);
            return;
        case Json::value_t::object:
            byte(ValueTag::Map);
            count(value.size());
            for (const auto &[key, element] : value.items()) {
                // Keys carry a tag like other values, because the reader reads a key with the same
                // value() call.
                byte(ValueTag::Text);
                text(key);
                this->value(element, depth + 1);
            }
            return;
        case Json::value_t::discarded:
            break;
        }
        throw InvalidArgumentError(QStringLiteral("a value of this kind cannot be stored"));
    }

    // A list of one kind stores its tag once and its elements bare: [1, 2] takes 1 + 4 + 2 * 8 =
    // 21 bytes. [1, 2.5] matches none of the uniform kinds and is written as a mixed list, so the
    // 1 stays an integer and the 2.5 a real.
    void array(const Json &array, int depth)
    {
        // An empty list has no element kind and is written as a mixed list.
        if (!array.empty() && all(array, [](const Json &e) { return e.is_number_integer(); })) {
            byte(ValueTag::IntegerList);
            count(array.size());
            for (const auto &element : array)
                real(integerAsDouble(element));
        } else if (!array.empty() && all(array, [](const Json &e) { return e.is_number_float(); })) {
            byte(ValueTag::RealList);
            count(array.size());
            for (const auto &element : array)
                real(finiteReal(element));
        } else if (!array.empty() && all(array, [](const Json &e) { return e.is_boolean(); })) {
            byte(ValueTag::BooleanList);
            count(array.size());
            for (const auto &element : array)
                byte(element.get<bool>() ? 1 : 0);
        } else if (!array.empty() && all(array, [](const Json &e) { return e.is_string(); })) {
            byte(ValueTag::TextList);
            count(array.size());
            for (const auto &element : array)
                text(element.get_ref<const std::string &>());
        } else {
            // Here each element brings its own tag and may itself be a list or map, hence the
            // deeper level.
            byte(ValueTag::MixedList);
            count(array.size());
            for (const auto &element : array)
                value(element, depth + 1);
        }
    }
};

// Decodes from a buffer it does not own. `m_position` stays between 0 and the size of the data,
// because need() or count() runs before each advance; a new read method has to keep to that.
class Reader
{
public:
    explicit Reader(const QByteArray &data)
        : m_data(data)
    {
    }

    bool atEnd() const { return m_position == m_data.size(); }

    Json value(int depth)
    {
        if (depth > maxJsonDepth)
            fail("nesting too deep");
        const quint8 tag = byte();
        switch (tag) {
        case ValueTag::Null:
            return nullptr;
        case ValueTag::Integer:
            return integer(real());
        case ValueTag::Real:
            return real();
        case ValueTag::Boolean:
            return boolean();
        case ValueTag::Text:
            return text();
        case ValueTag::ByteList: {
            // count(1) has already made sure that n bytes are left, so the range built from
            // `start` lies within the data.
            const quint32 n = count(1);
            const auto *start = reinterpret_cast<const std::uint8_t *>(m_data.constData() + m_position);
            m_position += n;
            return Json::binary(std::vector<std::uint8_t>(start, start + n));
        }
        case ValueTag::IntegerList:
        // Sets come back as plain arrays in stored order; duplicates are not removed.
        case ValueTag::IntegerSet:
            return list(8, [this] { return integer(real()); });
        case ValueTag::RealList:
        case ValueTag::RealSet:
            return list(8, [this] { return Json(real()); });
        case ValueTag::BooleanList:
            return list(1, [this] { return Json(boolean()); });
        case ValueTag::TextList:
        // Each text takes at least the 4 bytes of its own length, even when it is empty.
        case ValueTag::TextSet:
            return list(4, [this] { return Json(text()); });
        case ValueTag::MixedList:
        case ValueTag::MixedSet:
            return list(1, [this, depth] { return value(depth + 1); });
        case ValueTag::Map: {
            // The smallest member is 2 bytes: a key and a value that consist of a tag alone.
            const quint32 n = count(2);
            Json object = Json::object();
            for (quint32 i = 0; i < n; ++i) {
                Json key = value(depth + 1);
                // An integer key 5 becomes the name "5". If two keys end up with the same name,
                // the later value replaces the earlier one.
                std::string name = key.is_string() ? key.get<std::string>() : key.dump();
                object[name] = value(depth + 1);
            }
            return object;
        }
        default:
            fail("unknown tag");
        }
    }

private:
    [[noreturn]] static void fail(const char *why)
    {
        throw GeneralError(QStringLiteral("a stored value is malformed: %1").arg(QLatin1String(why)));
    }

    void need(qint64 n) const
    {
        // Subtracting from the size keeps the right side from going negative, as the position
        // never passes the end.
        if (n > m_data.size() - m_position)
            fail("it ends early");
    }
    quint8 byte()
    {
        need(1);
        return quint8(m_data[m_position++]);
    }
    quint32 u32()
    {
        need(4);
        const quint32 v = qFromLittleEndian<quint32>(m_data.constData() + m_position);
        m_position += 4;
        return v;
    }
    // A count of elements that each take at least `minimum` bytes: checked against what is
    // left, so a damaged count never makes the reader reserve memory the data cannot fill.
    quint32 count(qint64 minimum)
    {
        const quint32 n = u32();
        // Widened before multiplying: 0x20000000 elements of 8 bytes are 2^32 bytes, which in 32
        // bits would wrap to 0 and pass.
        need(qint64(n) * minimum);
        return n;
    }
    double real()
    {
        need(8);
        const quint64 bits = qFromLittleEndian<quint64>(m_data.constData() + m_position);
        m_position += 8;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    bool boolean() { return byte() != 0; }
    std::string text()
    {
        const quint32 n = count(1);
        std::string s(m_data.constData() + m_position, n);
        m_position += n;
        return s;
    }
    // Gives an integer for whole numbers within the exact range and leaves the rest as reals: 3.0
    // becomes 3, 2.5 stays 2.5. The range test must come before the cast, since casting a double
    // that does not fit a qint64 is undefined.
    static Json integer(double d)
    {
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= double(MaxExactInteger))
            return qint64(d);
        return d;
    }
    // `element` reads one element and must consume at least `minimum` bytes, or the check in
    // count() would not bound the loop by the data.
    template<typename Element>
    Json list(qint64 minimum, Element element)
    {
        const quint32 n = count(minimum);
        Json array = Json::array();
        for (quint32 i = 0; i < n; ++i)
            array.push_back(element());
        return array;
    }

    const QByteArray &m_data;
    qint64 m_position = 0;
};

} // namespace

void checkStorable(const Json &value, const QString &path)
{
    if (auto problem = problemOf(value, path, 0))
        throw InvalidArgumentError(*problem);
}

QByteArray encodeTaggedValue(const Json &value)
{
    Writer writer;
    writer.value(value, 0);
    // A member of a local object is not moved implicitly on return; without std::move the buffer
    // would be returned as a copy.
    return std::move(writer.out);
}

Json decodeTaggedValue(const QByteArray &data)
{
    Reader reader(data);
    Json value = reader.value(0);
    // The data must hold exactly one value: the bytes 00 00 decode to null and then fail here.
    // Empty data fails earlier, when the tag is read.
    if (!reader.atEnd())
        throw GeneralError(QStringLiteral("a stored value is malformed: bytes follow it"));
    return value;
}

} // namespace tessary
