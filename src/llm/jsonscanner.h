#pragma once

// A one-pass JSON scanner over UTF-8 bytes for readers that pick a few members out of a small
// document without building a tree: it validates as strictly as the full parser, and gives up
// (returns false) on anything that parser might read differently or refuse (deep nesting,
// numbers that could overflow a double). Used by the delta chunk reader.

#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tessary::jsonscan {

// Deeper documents are left to the full parser.
inline constexpr int maxDepth = 64;
// Longer numbers, and any with an exponent, may overflow a double, which the full parser
// refuses: those chunks are left to it.
inline constexpr qsizetype maxNumberLength = 300;

inline constexpr std::array<bool, 256> plainStringBytes = [] {
    std::array<bool, 256> plain{};
    for (int byte = 0x20; byte < 256; ++byte)
        plain[size_t(byte)] = byte != '"' && byte != '\\';
    return plain;
}();

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline void appendUtf8(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// A string as it stands between its quotes.
struct StringToken
{
    const char *begin = nullptr;
    const char *end = nullptr;
    bool escaped = false;

    // Compared with a literal name; its fixed size lets the compiler compare inline.
    template<size_t N>
    bool is(const char (&name)[N]) const
    {
        return !escaped && end - begin == qsizetype(N - 1) && std::memcmp(begin, name, N - 1) == 0;
    }
};

// Every method returns false when the input is malformed or beyond what this reader takes.
class Scanner
{
public:
    explicit Scanner(QByteArrayView text)
        : m_at(text.data())
        , m_end(text.data() + text.size())
    {
    }

    bool atEnd()
    {
        skipSpace();
        return m_at == m_end;
    }
    bool peek(char c)
    {
        skipSpace();
        return m_at < m_end && *m_at == c;
    }
    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++m_at;
        return true;
    }

    bool string(StringToken &out)
    {
        if (!take('"'))
            return false;
        out.begin = m_at;
        out.escaped = false;
        for (;;) {
            skipPlainStringBytes();
            if (m_at == m_end)
                return false;
            if (*m_at == '"') {
                out.end = m_at++;
                return true;
            }
            if (*m_at != '\\' || !escape())
                return false; // a control character, or a bad escape
            out.escaped = true;
        }
    }

    // What a text cache holds (any type with these two members will do): the last text decoded,
    // so that the same bytes again give the same shared string.
    struct TextCache
    {
        QByteArray bytes; // as they stood between the quotes
        QString text;
    };

    // null, or a string's value, through `cache` when one is given.
    template<typename Cache = TextCache>
    bool optionalText(std::optional<QString> &out, Cache *cache = nullptr)
    {
        if (peek('n'))
            return literal("null");
        StringToken token;
        if (!string(token))
            return false;
        if (!cache) {
            out = decode(token);
            return true;
        }
        const QByteArrayView bytes(token.begin, token.end - token.begin);
        if (cache->bytes.isNull() || QByteArrayView(cache->bytes) != bytes) {
            cache->bytes = bytes.toByteArray();
            cache->text = decode(token);
        }
        out = cache->text;
        return true;
    }

    bool value(int depth)
    {
        if (depth > maxDepth)
            return false;
        skipSpace();
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '"': {
            StringToken ignored;
            return string(ignored);
        }
        case '{':
            return members(depth, [&](const StringToken &) { return value(depth + 1); });
        case '[':
            return elements([&] { return value(depth + 1); });
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    // An object, each member's value read by `readValue(name)`.
    template<typename ReadValue>
    bool members(int depth, ReadValue readValue)
    {
        if (depth > maxDepth || !take('{'))
            return false;
        if (take('}'))
            return true;
        for (;;) {
            StringToken name;
            if (!string(name) || !take(':') || !readValue(name))
                return false;
            if (take('}'))
                return true;
            if (!take(','))
                return false;
        }
    }

    template<typename ReadElement>
    bool elements(ReadElement readElement)
    {
        if (!take('['))
            return false;
        if (take(']'))
            return true;
        for (;;) {
            if (!readElement())
                return false;
            if (take(']'))
                return true;
            if (!take(','))
                return false;
        }
    }

    static QString decode(const StringToken &token)
    {
        if (!token.escaped)
            return QString::fromUtf8(token.begin, token.end - token.begin);
        std::string out;
        out.reserve(size_t(token.end - token.begin));
        for (const char *at = token.begin; at < token.end;) {
            if (*at != '\\') {
                out += *at++;
                continue;
            }
            const char kind = at[1];
            at += 2;
            switch (kind) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t code = hex4(at);
                at += 4;
                if (code >= 0xD800 && code <= 0xDBFF) { // escape() checked the low half follows
                    code = 0x10000 + ((code - 0xD800) << 10) + (hex4(at + 2) - 0xDC00);
                    at += 6;
                }
                appendUtf8(out, code);
                break;
            }
            default: out += kind; break; // '"', '\\' and '/'
            }
        }
        return QString::fromUtf8(out.data(), qsizetype(out.size()));
    }

private:
    // Steps over bytes that stand for themselves inside a string: not a quote, a backslash or a
    // control character. Sixteen at a time where the input allows, as ids and texts are long.
    void skipPlainStringBytes()
    {
#ifdef __SSE2__
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i lastControl = _mm_set1_epi8(0x1F);
        while (m_end - m_at >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_at));
            const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, lastControl), lastControl); // unsigned <= 0x1F
            const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)), control);
            const int mask = _mm_movemask_epi8(special);
            if (mask != 0) {
                m_at += __builtin_ctz(unsigned(mask));
                return;
            }
            m_at += 16;
        }
#endif
        while (m_at < m_end && plainStringBytes[uchar(*m_at)])
            ++m_at;
    }

    void skipSpace()
    {
        // Space is rare between tokens of a chunk: one comparison rules it out for most bytes.
        while (m_at < m_end && uchar(*m_at) <= ' ') {
            if (*m_at != ' ' && *m_at != '\n' && *m_at != '\r' && *m_at != '\t')
                return;
            ++m_at;
        }
    }

    template<size_t N>
    bool literal(const char (&word)[N])
    {
        constexpr qsizetype size = N - 1;
        if (m_end - m_at < size || std::memcmp(m_at, word, size) != 0)
            return false;
        m_at += size;
        return true;
    }

    static char32_t hex4(const char *at)
    {
        char32_t code = 0;
        for (int i = 0; i < 4; ++i)
            code = code * 16 + char32_t(hexValue(at[i]));
        return code;
    }

    // At a backslash: steps over one escape, or a surrogate pair, when it is well formed.
    bool unicodeEscape(char32_t &code)
    {
        if (m_end - m_at < 6 || m_at[1] != 'u')
            return false;
        for (int i = 2; i < 6; ++i) {
            if (hexValue(m_at[i]) < 0)
                return false;
        }
        code = hex4(m_at + 2);
        m_at += 6;
        return true;
    }
    bool escape()
    {
        if (m_end - m_at < 2)
            return false;
        switch (m_at[1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            m_at += 2;
            return true;
        case 'u': {
            char32_t code = 0;
            if (!unicodeEscape(code) || (code >= 0xDC00 && code <= 0xDFFF))
                return false;
            if (code < 0xD800 || code > 0xDBFF)
                return true;
            char32_t low = 0;
            return unicodeEscape(low) && low >= 0xDC00 && low <= 0xDFFF;
        }
        default:
            return false;
        }
    }

    bool number()
    {
        const char *start = m_at;
        auto digits = [&] {
            const char *first = m_at;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            return m_at > first;
        };
        if (m_at < m_end && *m_at == '-')
            ++m_at;
        if (m_at < m_end && *m_at == '0')
            ++m_at;
        else if (!digits())
            return false;
        if (m_at < m_end && *m_at == '.') {
            ++m_at;
            if (!digits())
                return false;
        }
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E'))
            return false;
        return m_at - start <= maxNumberLength;
    }

    const char *m_at;
    const char *m_end;
};

} // namespace tessary::jsonscan
