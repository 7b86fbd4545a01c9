#pragma once

// A message's content turned into blocks: tool-call elements replaced by a readable block,
// formulas protected, Markdown parsed. BlockParser does it again and again for a message that
// grows while it streams, re-parsing only from the last top-level element on.

#include "block.h"
#include "markdownblocks.h"

#include <optional>

namespace tessary::ui {

// The text that is rendered: every tool-call element replaced by "Tool:", the first element's
// name, "Arguments:" and its arguments; line ends made line feeds; characters the renderer uses
// as markers (and NUL) made U+FFFD.
QString displayText(const QString &content);

// What `blocks` say as plain text, for assistive technology: prose without its markup, a
// formula (inline or display) as its TeX source, code as it is; blocks separated by a line.
QString spokenText(const std::vector<Block> &blocks);
QString spokenText(const Block &block);

// The blocks of `content`, from scratch.
std::vector<Block> contentBlocks(const QString &content, const RenderOptions &options = {});

class BlockParser
{
public:
    explicit BlockParser(RenderOptions options = {});
    BlockParser(const BlockParser &) = delete; // its options refer to it
    BlockParser &operator=(const BlockParser &) = delete;

    // The blocks of `content`. When the text before the last top-level element of the previous
    // call is unchanged, the blocks made from it are kept and only the rest is parsed.
    const std::vector<Block> &parse(const QString &content);

    // Forgets what was parsed, e.g. after the options changed.
    void reset();
    // Formula images have become available: the next call parses again from the first element
    // that showed a formula as its source for want of its image, instead of keeping its blocks.
    void retryFormulas() { m_retrying = m_missing.has_value(); }
    void setOptions(RenderOptions options);

    const std::vector<Block> &blocks() const { return m_blocks; }
    // How many blocks at the start the last call kept from the call before, unchanged.
    size_t keptBlocks() const { return m_kept; }
    // How many characters the last call parsed (for measuring).
    qsizetype lastParsedLength() const { return m_lastParsed; }

private:
    RenderOptions m_options;
    QString m_text; // the display text of the last call
    qsizetype m_boundary = 0; // where its last top-level element begins
    size_t m_stable = 0; // how many blocks come before that element
    std::vector<Block> m_blocks;
    bool m_wholeOnly = false; // link reference definitions seen: a later one may change earlier text
    qsizetype m_lastParsed = 0;
    size_t m_kept = 0;
    // Where the first parse that lacked a formula's image began (an element boundary then, so
    // one for any longer text with the same start) and how many blocks came before it.
    struct Restart
    {
        qsizetype offset = 0;
        size_t blocks = 0;
    };
    std::optional<Restart> m_missing;
    bool m_retrying = false;
    bool m_lackedImage = false; // during a parse
};

} // namespace tessary::ui
