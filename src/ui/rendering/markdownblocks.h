#pragma once

// The Markdown tree of a message's text (formulas already cut out) turned into blocks, with our
// own HTML writer for the parts drawn as rich text.

#include "block.h"
#include "formulas.h"

#include <QColor>
#include <QSizeF>

#include <functional>
#include <optional>

namespace tessary::ui {

// A formula drawn as an image inside rich text.
struct FormulaImage
{
    QString url;
    QSizeF size; // logical size, with room for the text's placement of the image (FormulaImages)
    QString error; // why it could not be rendered: then its source is shown in the error colour
};

struct RenderOptions
{
    // The image of a formula, or none to show its source instead (while the formula is not
    // rendered yet, or no formula engine is available).
    std::function<std::optional<FormulaImage>(const Formula &)> formulaImage;
    QColor errorColor = Qt::red;
};

struct MarkdownBlocks
{
    std::vector<Block> blocks;
    // Where the last top-level element begins (its line in the parsed text, 1-based; 0 when
    // there is none) and the index of its first block. Text appended later can change only that
    // element, so the blocks before it can be kept.
    int lastElementLine = 0;
    size_t lastElementFirstBlock = 0;
};

MarkdownBlocks markdownBlocks(const ProtectedText &text, const RenderOptions &options);

// Only web pages and mail addresses become links.
bool isLinkAllowed(QStringView url);

QString escapeHtml(QStringView text);

} // namespace tessary::ui
