/*
 * Makes blocks out of message text, and plain text for speech out of blocks. Text is first cleaned
 * into display text, then its formulas are protected and the Markdown is parsed. For growing text,
 * BlockParser remembers where the last top-level element began and how many blocks precede it, and
 * resumes there as long as the text before that point is the same. Two things override this: a
 * link reference definition forces whole parses until reset, and images that came late can move
 * the starting point back.
 */
#include "blockparser.h"

#include "chat/functiontag.h"
#include "formulas.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace tessary::ui {

namespace {

// "[label]: destination" at the start of a line (after at most three spaces or quote markers).
bool hasReferenceDefinition(QStringView text)
{
    // A match inside a code block counts too; the cost is just that the whole text gets parsed
    // each time.
    static const QRegularExpression pattern(QStringLiteral(R"((?:^|\n)[ >]{0,3}\[[^\]\n]+\]:)"));
    return pattern.match(text).hasMatch();
}

// The offset of the start of 1-based line `line` of `text`.
qsizetype lineOffset(const QString &text, int line)
{
    qsizetype offset = 0;
    for (int i = 1; i < line; ++i) {
        const qsizetype next = text.indexOf(u'\n', offset);
        if (next < 0)
            return text.size();
        offset = next + 1;
    }
    return offset;
}

} // namespace

QString displayText(const QString &content)
{
    QString text = content;
    if (text.contains(QLatin1String("<function"))) {
        if (const auto tag = findFunctionTag(text)) {
            // Both values go into one arg call, so a "%2" inside the name is not taken for a
            // placeholder.
            const QString shown = QCoreApplication::translate("MessageContent", "Tool:\n\n%1\n\nArguments:\n\n%2")
                                      .arg(tag->name, tag->arguments);
            QString replaced;
            qsizetype last = 0;
            auto matches = functionTagPattern().globalMatch(text);
            while (matches.hasNext()) {
                const auto match = matches.next();
                replaced += QStringView(text).mid(last, match.capturedStart() - last);
                replaced += shown;
                last = match.capturedEnd();
            }
            replaced += QStringView(text).mid(last);
            text = std::move(replaced);
        }
    }
    if (text.contains(u'\r')) {
        // The pairs go first, or each would turn into two line feeds.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(u'\r', u'\n');
    }
    for (const char16_t c : {formulaMarkerOpen, formulaMarkerClose, char16_t(0)}) {
        if (text.contains(QChar(c)))
            text.replace(QChar(c), QChar::ReplacementCharacter);
    }
    return text;
}

std::vector<Block> contentBlocks(const QString &content, const RenderOptions &options)
{
    return markdownBlocks(protectFormulas(displayText(content)), options).blocks;
}

BlockParser::BlockParser(RenderOptions options)
{
    setOptions(std::move(options));
}

void BlockParser::reset()
{
    m_text.clear();
    m_boundary = 0;
    m_stable = 0;
    m_blocks.clear();
    m_wholeOnly = false;
    m_kept = 0;
    m_missing.reset();
    m_retrying = false;
}

void BlockParser::setOptions(RenderOptions options)
{
    m_options = std::move(options);
    // Notes which parse showed a formula without its image, to parse it again once it exists.
    if (auto image = std::move(m_options.formulaImage)) {
        m_options.formulaImage = [this, image = std::move(image)](const Formula &formula) {
            std::optional<FormulaImage> found = image(formula);
            m_lackedImage = m_lackedImage || !found;
            return found;
        };
    }
    reset();
}

const std::vector<Block> &BlockParser::parse(const QString &content)
{
    QString text = displayText(content);
    // The blocks before the last element are kept, or before the first one that lacked an
    // image when images have come since.
    qsizetype from = m_boundary;
    size_t stable = m_stable;
    if (m_retrying && m_missing && m_missing->offset < from) {
        from = m_missing->offset;
        stable = m_missing->blocks;
    }
    m_retrying = false;
    qsizetype start = 0;
    // With a boundary of 120, the first 120 characters must be the same as last time; after them
    // anything may differ.
    if (!m_wholeOnly && from > 0 && text.size() >= from && QStringView(text).left(from) == QStringView(m_text).left(from))
        start = from;
    QString tail = start > 0 ? text.mid(start) : text;
    // The tail is enough to search, as the kept part was searched by earlier calls. Once set,
    // m_wholeOnly stays set until reset.
    if (!m_wholeOnly && hasReferenceDefinition(tail)) {
        m_wholeOnly = true;
        if (start > 0) {
            start = 0;
            tail = text;
        }
    }
    const size_t kept = start > 0 ? stable : 0;
    // A restart point inside the part about to be parsed is set again below if an image is still
    // lacking; one before it stays, since its blocks are kept as they are.
    if (m_missing && m_missing->offset >= start)
        m_missing.reset();
    const ProtectedText protectedTail = protectFormulas(tail);
    m_lackedImage = false;
    MarkdownBlocks parsed = markdownBlocks(protectedTail, m_options);
    if (m_lackedImage && !m_missing)
        m_missing = Restart{start, kept};

    m_blocks.resize(kept);
    m_blocks.insert(m_blocks.end(), std::make_move_iterator(parsed.blocks.begin()), std::make_move_iterator(parsed.blocks.end()));
    // The line counts in the protected tail, so its offset is mapped back to the tail and then
    // moved by start. With start 100, the element at 40 in the tail, 3 kept blocks and 2 more
    // before the element, the boundary is 140 and 5 blocks are stable.
    if (parsed.lastElementLine > 0) {
        m_boundary = start + originalOffset(protectedTail, lineOffset(protectedTail.text, parsed.lastElementLine));
        m_stable = kept + parsed.lastElementFirstBlock;
    } else {
        m_boundary = start;
        m_stable = kept;
    }
    m_lastParsed = tail.size();
    m_kept = kept;
    m_text = std::move(text);
    return m_blocks;
}

QString spokenText(const Block &block)
{
    switch (block.kind) {
    case BlockKind::Prose:
    case BlockKind::Table: {
        // The HTML is ours (every text escaped, formulas as images whose alt text is their
        // TeX), so taking its tags out and its four entities back is enough.
        static const QRegularExpression image(QStringLiteral(R"re(<img\b[^>]*\balt="([^"]*)"[^>]*>)re"));
        static const QRegularExpression lineEnd(QStringLiteral(R"re(<br\s*/?>|</(p|li|h[1-6]|tr|pre)>)re"));
        static const QRegularExpression cellEnd(QStringLiteral("</t[dh]>"));
        static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
        static const QRegularExpression blankLines(QStringLiteral("\n\\s*\n+"));
        QString text = block.html;
        // Images go before the other tags, or their alt text would be lost with them.
        text.replace(image, QStringLiteral("\\1"));
        text.replace(lineEnd, QStringLiteral("\n"));
        text.replace(cellEnd, QStringLiteral(" "));
        text.replace(tag, QString());
        text.replace(blankLines, QStringLiteral("\n"));
        // Entities come after the tags, so that an escaped tag in the text survives as text. The
        // ampersand is last: "&amp;lt;" has to become "&lt;" and not a bare less-than sign.
        text.replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&amp;"), QLatin1String("&"));
        return text.simplified().isEmpty() ? QString() : text.trimmed();
    }
    case BlockKind::Code:
    case BlockKind::Math:
        return block.text;
    case BlockKind::Quote:
        return spokenText(block.children);
    case BlockKind::Rule:
        break;
    }
    return {};
}

// Blocks that say nothing, such as rules, are left out, so they leave no empty line. Quotes come
// back here through the other overload, however deeply they are nested.
QString spokenText(const std::vector<Block> &blocks)
{
    QStringList parts;
    for (const Block &block : blocks)
        if (QString text = spokenText(block); !text.isEmpty())
            parts.append(std::move(text));
    return parts.join(QLatin1Char('\n'));
}

} // namespace tessary::ui
