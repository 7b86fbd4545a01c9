/*
 * Scans a WWW-Authenticate value from left to right in one pass and collects the parameters of its
 * first Bearer challenge. The Reader holds the position and splits the text into tokens and quoted
 * strings, while parseBearerChallenge decides whether a name opens a challenge or is a parameter
 * by looking for '=' after it. scopeList is separate and splits a scope text such as the one the
 * challenge carries.
 */
#include "bearerchallenge.h"

#include <QByteArray>

#include <optional>
#include <string_view>

namespace tessary::mcp {

namespace {

constexpr qsizetype maxHeaderBytes = 8 * 1024;

bool isTokenChar(char c)
{
    // The slash is no HTTP token character but occurs in token68 credentials, so allowing it lets
    // such a value be read in one piece. '=' is left out because it separates names from values.
    static constexpr std::string_view others = "!#$%&'*+-.^_`|~/";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || others.find(c) != std::string_view::npos;
}

// Only views the text, which must outlive the reader; quoted() and plainToken() return copies.
class Reader
{
public:
    explicit Reader(QByteArrayView text)
        : m_text(text)
    {
    }
    bool atEnd() const { return m_pos >= m_text.size(); }
    // The '\0' at the end matches no character the parser asks for, so take() fails there without
    // a bounds check of its own.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t'))
            ++m_pos;
    }
    void skipSpaceAndCommas()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == ','))
            ++m_pos;
    }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // A quoted-string with backslash escapes; nullopt when it does not close.
    std::optional<QByteArray> quoted()
    {
        QByteArray out;
        while (!atEnd()) {
            const char c = m_text[m_pos++];
            if (c == '"')
                return out;
            if (c == '\\') {
                if (atEnd())
                    return std::nullopt;
                out += m_text[m_pos++];
            } else {
                out += c;
            }
        }
        return std::nullopt;
    }
    QByteArray plainToken()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && isTokenChar(peek()))
            ++m_pos;
        return m_text.sliced(start, m_pos - start).toByteArray();
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

} // namespace

BearerChallenge parseBearerChallenge(QByteArrayView header)
{
    BearerChallenge out;
    Reader reader(header.first(std::min(header.size(), maxHeaderBytes)));
    bool inBearer = false;
    while (true) {
        reader.skipSpaceAndCommas();
        if (reader.atEnd())
            break;
        const QByteArray name = reader.plainToken();
        // An unexpected character yields an empty name without moving the position; stopping here
        // keeps the loop from running forever.
        if (name.isEmpty())
            break;
        reader.skipSpace();
        // In `Basic realm="x", Bearer scope="a b"`, Basic and Bearer have no '=' after them and
        // open challenges, while realm and scope are parameters.
        if (!reader.take('=')) {
            // A new challenge: its scheme name, maybe followed by a token68 or parameters.
            if (inBearer)
                break; // only the first Bearer challenge counts
            inBearer = name.compare("Bearer", Qt::CaseInsensitive) == 0;
            out.present = out.present || inBearer;
            continue;
        }
        reader.skipSpace();
        QByteArray value;
        if (reader.take('"')) {
            const auto quoted = reader.quoted();
            if (!quoted)
                break;
            value = *quoted;
        } else {
            value = reader.plainToken();
            // A token68 ("abc==") is no parameter: its '=' run ends it.
            while (reader.take('='))
                value.clear();
        }
        // Parameters of other schemes are still read in full, so that a comma or the word Bearer
        // inside their quoted values is not taken for structure.
        if (!inBearer)
            continue;
        const QByteArray key = name.toLower();
        const QString text = QString::fromUtf8(value);
        if (key == "error")
            out.error = text;
        else if (key == "error_description")
            out.errorDescription = text;
        else if (key == "scope")
            out.scope = text;
        else if (key == "resource_metadata")
            out.resourceMetadata = text;
    }
    return out;
}

QStringList scopeList(const QString &scope)
{
    QStringList out;
    for (const QString &part : scope.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Keeps the order of first appearance: "a b a" gives a, b.
        if (!out.contains(part))
            out.append(part);
    }
    return out;
}

} // namespace tessary::mcp
