/*
 * Builds Markdown replies in memory, with no input but a length, so every run draws the same text.
 * One generator repeats a numbered section up to the requested length, which lets the streaming
 * measurement compare sizes with the same mixture. The other two return fixed texts: a short
 * answer for timing the creation of a message, and a sample of block kinds for the screenshots.
 * Changing any of them changes what the figures measure, so results from before and after no
 * longer compare.
 */
#pragma once

// Replies for the rendering benchmark and its screenshots.

#include <QString>

namespace tessary::bench {

// About `bytes` characters of mixed prose, lists, a table, code, a quote and formulas, the
// mixture repeating with numbered sections.
inline QString mixedReply(int bytes)
{
    QString out;
    for (int i = 1; out.size() < bytes; ++i) {
        // Every %1 in the section takes the same number, so headings, code and formulas differ
        // from one section to the next and a cached result cannot serve them all.
        out += QStringLiteral(
            "## Step %1: measuring the load\n\n"
            "The result depends on $x_{%1}^2 + y$ and on the `buffer_%1` size, which **grows** with *load*; "
            "see https://example.org/step/%1 for the details.\n\n"
            "- first point about $\\alpha_%1$\n- second point\n  - nested detail with `code`\n- [ ] a task to do\n\n"
            "| Size | Time (ms) | Ratio |\n|---|---:|---:|\n| 1 KB | 0.%1 | 1.0 |\n| 4 KB | 1.%1 | 1.2 |\n\n"
            "```python\ndef step_%1(values):\n    total = sum(v * v for v in values)\n    return total / len(values)\n```\n\n"
            "> A remark about step %1, quoted.\n\n"
            "$$\n\\sum_{i=1}^{%1} i = \\frac{%1(%1+1)}{2}\n$$\n\n")
                   .arg(i);
    }
    // Whole sections are appended until the length is reached, then the surplus is cut off. The
    // text has exactly the requested number of characters and may end inside a table, a code block
    // or a formula.
    out.truncate(bytes);
    return out;
}

// A typical short answer: a few sentences, a short list and a code block, about 600 characters.
inline QString typicalReply()
{
    return QStringLiteral(
        "You can read the file line by line and count the words with a dictionary. The **key** is to "
        "normalise each word first, so that `The` and `the` count once:\n\n"
        "```python\nfrom collections import Counter\n\ndef count_words(path):\n    counts = Counter()\n"
        "    with open(path) as f:\n        for line in f:\n            counts.update(w.lower() for w in line.split())\n"
        "    return counts\n```\n\n"
        "Then:\n\n- `counts.most_common(10)` gives the ten most frequent words;\n- `sum(counts.values())` the total.\n\n"
        "For very large files this stays fast, since it never holds more than one line.");
}

// One reply with every kind of block.
inline QString everyBlockKind()
{
    // Includes awkward input on purpose: a single dollar sign that is a price, raw markup, a code
    // line too long for the bubble, code inside a quote and a formula with an unclosed brace.
    return QStringLiteral(
        "# A heading\n\n"
        "Prose with *emphasis*, **strong**, ~~struck~~, `inline code`, a [link](https://example.org), "
        "an inline formula $e^{i\\pi} + 1 = 0$ and a price of $5, and raw <b>markup</b> shown as text.\n\n"
        "1. An ordered list\n   - with a nested item\n   - [x] and a done task\n2. Second item\n\n"
        "| Language | Typing | Since |\n|:---|:---:|---:|\n| C++ | static | 1985 |\n| Python | dynamic | 1991 |\n\n"
        "```cpp\n#include <cstdio>\n\nint main()\n{\n    std::printf(\"a line that is long enough to scroll sideways "
        "instead of wrapping inside the bubble\\n\");\n}\n```\n\n"
        "> A quote holding code:\n>\n> ```\n> make test\n> ```\n\n"
        "---\n\n"
        "$$\n\\frac{a}{b} = \\sum_{k=0}^{n} \\binom{n}{k}\n$$\n\n"
        "$$\n\\frac{oops\n$$\n\n"
        "<function name=\"search\">{\"query\": \"weather\"}</function>\n");
}

} // namespace tessary::bench
