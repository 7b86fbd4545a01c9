#pragma once

#include <QString>

namespace tessary::ui::highlightscript {

// Defined after the highlight.js bundle: highlight(language, code) -> HTML of the code, only
// for the named language (no detection), illegal input tolerated.
inline QString epilogue()
{
    return QStringLiteral("function tessaryHighlight(language, code) {"
                          " return hljs.highlight(code, { language: language, ignoreIllegals: true }).value; }");
}

inline QString function()
{
    return QStringLiteral("tessaryHighlight");
}

} // namespace tessary::ui::highlightscript
