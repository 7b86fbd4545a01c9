#pragma once

// Formulas are cut out of a message's text before the Markdown parser sees it, so that
// underscores, asterisks and backslashes inside TeX are not read as emphasis or escapes. Each
// formula outside code becomes a marker: U+E000, its index in decimal, U+E001.

#include <QString>

#include <functional>
#include <vector>

namespace tessary::ui {

struct Formula
{
    QString tex; // the TeX between the delimiters
    QString source; // the formula as written, delimiters included
    bool display = false; // $$…$$ or \[…\]
    qsizetype markerEnd = 0; // just past its marker in the protected text
    qsizetype sourceEnd = 0; // just past the formula in the original text
};

struct ProtectedText
{
    QString text; // the input with every formula replaced by its marker
    std::vector<Formula> formulas;
};

inline constexpr char16_t formulaMarkerOpen = 0xE000;
inline constexpr char16_t formulaMarkerClose = 0xE001;

// Finds $…$, $$…$$, \(…\) and \[…\] outside code spans and fenced code. A formula never spans a
// blank line. A single $ opens only before a non-space and closes only after a non-space and
// not before a digit, so "$5 and $10" stays text; an escaped \$ is left to the Markdown parser.
ProtectedText protectFormulas(const QString &text);

// The offset in the original text of a position in the protected text that is not inside a marker.
qsizetype originalOffset(const ProtectedText &text, qsizetype protectedOffset);

// Calls `onText` for each run of plain text and `onFormula` for each marker of `text`. A marker
// whose index is out of range is passed on as text.
void forEachFormulaMarker(QStringView text, const std::vector<Formula> &formulas,
    const std::function<void(QStringView)> &onText, const std::function<void(const Formula &)> &onFormula);

// `text` with every marker turned back into the formula as written (for code, where a marker
// does not belong).
QString restoreFormulas(QStringView text, const std::vector<Formula> &formulas);

} // namespace tessary::ui
