#pragma once

#include <QString>

namespace tessary {

// `text` as a Markdown fenced code block with the info string `language`, its fence longer
// than any run of backticks inside, so the text cannot close it early.
QString fencedBlock(const QString &text, const QString &language = QString());

} // namespace tessary
