#pragma once

// TokenCounter: how many tokens a text takes under a byte-pair encoding of the tiktoken kind
// (o200k_base: the ranks compiled into the program from the npm package at build time). The
// text is first cut into pieces by the encoding's own regular expression, each piece's UTF-8
// bytes are merged pair by pair, lowest rank first, and every remaining part is one token.
// Counts match the reference tokenizer's for ordinary text; a special token's text ("<|...|>")
// counts as the ordinary text it is.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessary {

class TokenCounter
{
public:
    // The o200k_base counter, made on first use from any thread (its ranks take a few tens of
    // milliseconds to load) and shared after that: counting is const and thread-safe.
    static const TokenCounter &o200k();

    // A counter over ranks in the compiled form (see assets/bundle/token-ranks.mjs). Throws
    // GeneralError when the data is not in that form or its pattern does not compile.
    explicit TokenCounter(QByteArray rankData);

    qsizetype count(QStringView text) const;
    // The tokens' ranks, in order.
    std::vector<quint32> encode(QStringView text) const;
    qsizetype vocabularySize() const { return qsizetype(m_ranks.size()); }

    // A pre-tokenizer pattern in JavaScript syntax for PCRE: `\s` and `\S` become JavaScript's
    // own white space (PCRE's differ from it at U+180E, U+FEFF and more). Throws
    // InvalidArgumentError for `\S` inside a character class, which has no such rewrite.
    static QString pcrePattern(const QString &javaScriptPattern);

private:
    void encodePiece(std::string_view piece, std::vector<quint32> &out) const;
    const quint32 *rankOf(std::string_view bytes) const;

    QByteArray m_data; // the ranks' bytes, which the map's keys point into
    std::unordered_map<std::string_view, quint32> m_ranks;
    QRegularExpression m_pieces;
};

} // namespace tessary
