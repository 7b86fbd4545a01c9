#pragma once

// One piece of a rendered message: the unit the message's block list model shows as one delegate
// and the unit that is compared, kept or replaced while a reply streams in.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tessary::ui {

namespace BlockKind {
Q_NAMESPACE
QML_ELEMENT
enum Kind {
    Prose, // paragraphs, headings and lists as rich-text HTML
    Code, // a fenced or indented code block: language and code text
    Math, // a display formula: its TeX source
    Table, // a table as rich-text HTML
    Quote, // a block quote: a bar beside its own blocks
    Rule, // a thematic break
};
Q_ENUM_NS(Kind)
} // namespace BlockKind

struct Block
{
    BlockKind::Kind kind = BlockKind::Prose;
    QString html; // Prose and Table: HTML in the subset Qt's rich text reads, every text escaped
    QString text; // Code: the code; Math: the TeX source
    QString language; // Code: the first word after the opening fence, empty when none
    int indent = 0; // list nesting depth of a block that sits inside a list item
    std::vector<Block> children; // Quote: its blocks

    bool operator==(const Block &) const = default;
};

} // namespace tessary::ui
