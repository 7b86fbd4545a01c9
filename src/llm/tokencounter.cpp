/*
 * Turns text into token ranks by byte-pair merging, using ranks and a splitting pattern read from
 * one compiled byte block. The constructor parses the block once, indexes each token's bytes as a
 * view into the block it keeps, and compiles the pattern after pcrePattern has rewritten it.
 * encode then replaces lone surrogates, cuts the text by that pattern and hands each match's UTF-8
 * to encodePiece; count is the length of that result. Counting changes no member, so one instance
 * can be shared.
 */
#include "tokencounter.h"

#include "base/errors.h"

#include <QResource>
#include <QtEndian>

#include <queue>

namespace tessary {

namespace {

constexpr std::string_view Magic = "TKRANKS1";

// JavaScript's \s: the white space and line terminators of ECMAScript, without U+180E.
const char *const JavaScriptSpaces = "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
                                     "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";

// A lone surrogate is no code point: the reference encodes it as U+FFFD, and PCRE refuses the
// whole subject for it.
QString withoutLoneSurrogates(QStringView text)
{
    // Stays null until the first lone surrogate, so ordinary text is not copied here, and a null
    // result tells encode to use the caller's view.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        bool lone = false;
        if (c.isHighSurrogate())
            lone = i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
        else if (c.isLowSurrogate())
            lone = i == 0 || !text[i - 1].isHighSurrogate();
        if (lone && out.isNull())
            out = text.left(i).toString();
        if (!out.isNull())
            out += lone ? QChar(QChar::ReplacementCharacter) : c;
    }
    return out;
}

quint32 readU32(const QByteArray &data, qsizetype &at)
{
    if (at + 4 > data.size())
        throw GeneralError(QStringLiteral("the token ranks end early"));
    const quint32 value = qFromLittleEndian<quint32>(data.constData() + at);
    at += 4;
    return value;
}

} // namespace

const TokenCounter &TokenCounter::o200k()
{
    // Initialisation of a local static runs once even when threads race for it. If it throws, the
    // static stays unset and the next call tries again.
    static const TokenCounter counter([] {
        QResource resource(QStringLiteral(":/tessary/tokens/o200k_base.ranks"));
        if (!resource.isValid())
            throw GeneralError(QStringLiteral("the token ranks are not in the program's resources"));
        return resource.uncompressedData();
    }());
    return counter;
}

TokenCounter::TokenCounter(QByteArray rankData)
    : m_data(std::move(rankData))
{
    // The layout is the 8 magic bytes, a little-endian length, that many bytes of UTF-8 pattern, a
    // little-endian record count, then the records: one length byte followed by the token's bytes.
    // A record's position is its rank, so the third record gets rank 2.
    if (!m_data.startsWith(QByteArray::fromRawData(Magic.data(), qsizetype(Magic.size()))))
        throw GeneralError(QStringLiteral("the token ranks are not in their compiled form"));
    qsizetype at = qsizetype(Magic.size());
    const quint32 patternLength = readU32(m_data, at);
    if (at + qsizetype(patternLength) > m_data.size())
        throw GeneralError(QStringLiteral("the token ranks end early"));
    const QString pattern = QString::fromUtf8(m_data.constData() + at, patternLength);
    at += patternLength;
    const quint32 count = readU32(m_data, at);
    m_ranks.reserve(count);
    for (quint32 rank = 0; rank < count; ++rank) {
        if (at >= m_data.size())
            throw GeneralError(QStringLiteral("the token ranks end early"));
        // This non-const index gives m_data a buffer of its own if it was shared, on the first
        // round and before any key points into it; detaching later would leave the keys on the old
        // buffer.
        const auto length = quint8(m_data[at++]);
        if (length == 0 || at + length > m_data.size())
            throw GeneralError(QStringLiteral("the token ranks end early"));
        m_ranks.emplace(std::string_view(m_data.constData() + at, length), rank);
        at += length;
    }
    m_pieces.setPattern(pcrePattern(pattern));
    if (!m_pieces.isValid())
        throw GeneralError(
            QStringLiteral("the pre-tokenizer pattern does not compile: %1").arg(m_pieces.errorString()));
    m_pieces.optimize();
}

QString TokenCounter::pcrePattern(const QString &javaScriptPattern)
{
    const QString spaces = QString::fromLatin1(JavaScriptSpaces);
    QString out;
    bool inClass = false;
    for (qsizetype i = 0; i < javaScriptPattern.size(); ++i) {
        const QChar c = javaScriptPattern[i];
        if (c == QLatin1Char('\\') && i + 1 < javaScriptPattern.size()) {
            // Both characters of an escape are consumed here, so an escaped bracket never reaches
            // the class tracking below. Inside a class the spaces go in bare: [^\s\p{L}] keeps its
            // own brackets, while a \s outside one gets a pair.
            const QChar escaped = javaScriptPattern[++i];
            if (escaped == QLatin1Char('s')) {
                out += inClass ? spaces : QLatin1Char('[') + spaces + QLatin1Char(']');
            } else if (escaped == QLatin1Char('S')) {
                if (inClass)
                    throw InvalidArgumentError(QStringLiteral("\\S inside a character class"));
                out += QStringLiteral("[^") + spaces + QLatin1Char(']');
            } else {
                out += c;
                out += escaped;
            }
            continue;
        }
        if (c == QLatin1Char('[') && !inClass)
            inClass = true;
        else if (c == QLatin1Char(']') && inClass)
            inClass = false;
        out += c;
    }
    return out;
}

qsizetype TokenCounter::count(QStringView text) const
{
    return qsizetype(encode(text).size());
}

std::vector<quint32> TokenCounter::encode(QStringView text) const
{
    std::vector<quint32> out;
    const QString cleaned = withoutLoneSurrogates(text);
    // cleaned must outlive the loop, because the matches' captured views may point into it.
    const QStringView subject = cleaned.isNull() ? text : QStringView(cleaned);
    QByteArray utf8;
    auto matches = m_pieces.globalMatch(subject);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        utf8 = match.capturedView(0).toUtf8();
        encodePiece(std::string_view(utf8.constData(), size_t(utf8.size())), out);
    }
    return out;
}

const quint32 *TokenCounter::rankOf(std::string_view bytes) const
{
    const auto found = m_ranks.find(bytes);
    return found == m_ranks.end() ? nullptr : &found->second;
}

// Merges the adjacent pair of lowest rank (the leftmost among equals) until no pair has a rank.
// Parts are named by the index of their first byte and linked both ways; a heap holds each
// part's pair with a version, so a pair changed by a merge is skipped when it surfaces: linear
// in the piece's length times its logarithm, for a piece of ten thousand spaces too.
void TokenCounter::encodePiece(std::string_view piece, std::vector<quint32> &out) const
{
    if (const quint32 *whole = rankOf(piece)) {
        out.push_back(*whole);
        return;
    }
    const int n = int(piece.size());
    std::vector<int> next(n), previous(n), version(n, 0);
    for (int i = 0; i < n; ++i) {
        next[i] = i + 1;
        previous[i] = i - 1;
    }
    struct Pair
    {
        quint32 rank;
        int start;
        int version;
        // Through std::greater the queue yields the lowest rank first and, for equal ranks, the
        // smallest start.
        bool operator>(const Pair &other) const { return rank != other.rank ? rank > other.rank : start > other.start; }
    };
    std::priority_queue<Pair, std::vector<Pair>, std::greater<Pair>> heap;
    const auto pushPair = [&](int start) {
        const int second = next[start];
        if (second >= n)
            return;
        const int end = next[second];
        if (const quint32 *rank = rankOf(piece.substr(size_t(start), size_t(end - start))))
            heap.push({*rank, start, version[start]});
    };
    for (int i = 0; i + 1 < n; ++i)
        pushPair(i);
    // With ranks a 0, b 1, c 2, bc 3 and ab 5, the piece abc starts with the pairs ab and bc. bc
    // surfaces first and merges, abc has no rank so nothing is pushed for it, the old ab pair is
    // skipped by its version, and the result is 0, 3.
    while (!heap.empty()) {
        const Pair pair = heap.top();
        heap.pop();
        if (pair.version != version[pair.start])
            continue;
        // A pair of the current version still has the neighbour it was pushed with, so second is
        // below n here.
        const int second = next[pair.start];
        next[pair.start] = next[second];
        if (next[second] < n)
            previous[next[second]] = pair.start;
        ++version[second]; // its own pair is gone with it
        ++version[pair.start];
        pushPair(pair.start);
        // The pair before this part reached only to the part's old end, so its rank is out of date
        // and must be looked up again.
        if (const int before = previous[pair.start]; before >= 0) {
            ++version[before];
            pushPair(before);
        }
    }
    // Part 0 is never absorbed, since a merge removes the right-hand part, so the walk can start
    // there. A merged part has a rank, or its pair would not have been pushed.
    for (int start = 0; start < n; start = next[start]) {
        if (const quint32 *rank = rankOf(piece.substr(size_t(start), size_t(next[start] - start))))
            out.push_back(*rank);
    }
}

} // namespace tessary
