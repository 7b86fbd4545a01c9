#pragma once

// A one-line description of a block list that tests compare with the expected one:
// blocks separated by " | ", "kind@indent" when indented, code as "code[language]:text",
// quotes as "quote{…}".

#include "ui/rendering/block.h"

#include <QStringList>

namespace tessary::test {

inline QString describe(const std::vector<ui::Block> &blocks)
{
    using namespace tessary::ui;
    QStringList parts;
    for (const Block &b : blocks) {
        const QString indent = b.indent > 0 ? QLatin1Char('@') + QString::number(b.indent) : QString();
        switch (b.kind) {
        case BlockKind::Prose:
            parts << QStringLiteral("prose") + indent + QLatin1Char(':') + b.html;
            break;
        case BlockKind::Table:
            parts << QStringLiteral("table") + indent + QLatin1Char(':') + b.html;
            break;
        case BlockKind::Code:
            parts << QStringLiteral("code[") + b.language + QLatin1Char(']') + indent + QLatin1Char(':') + b.text;
            break;
        case BlockKind::Math:
            parts << QStringLiteral("math") + indent + QLatin1Char(':') + b.text;
            break;
        case BlockKind::Quote:
            parts << QStringLiteral("quote") + indent + QLatin1Char('{') + describe(b.children) + QLatin1Char('}');
            break;
        case BlockKind::Rule:
            parts << QStringLiteral("rule") + indent;
            break;
        }
    }
    return parts.join(QStringLiteral(" | "));
}

} // namespace tessary::test
