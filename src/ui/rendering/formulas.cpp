#include "formulas.h"

#include <algorithm>

namespace tessary::ui {

namespace {

// How far a closing delimiter is looked for; a longer "formula" is almost surely prose.
constexpr qsizetype maxInlineFormula = 2000;
constexpr qsizetype maxDisplayFormula = 8000;

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

class Scanner
{
public:
    explicit Scanner(const QString &text)
        : m_text(text)
    {
    }

    ProtectedText run()
    {
        m_out.text.reserve(m_text.size());
        while (m_pos < m_text.size()) {
            if (atLineStart() && skipFence())
                continue;
            const QChar c = m_text[m_pos];
            if (c == u'\\')
                backslash();
            else if (c == u'`')
                codeSpan();
            else if (c == u'$')
                dollar();
            else
                copy(1);
        }
        return std::move(m_out);
    }

private:
    QChar at(qsizetype i) const { return i < m_text.size() ? m_text[i] : QChar(); }
    bool atLineStart() const { return m_pos == 0 || m_text[m_pos - 1] == u'\n'; }

    void copy(qsizetype n)
    {
        m_out.text.append(QStringView(m_text).mid(m_pos, n));
        m_pos += n;
    }

    // True when position i starts a blank line (only spaces or tabs before its line feed or the end).
    bool blankLineAt(qsizetype i) const
    {
        while (i < m_text.size() && (m_text[i] == u' ' || m_text[i] == u'\t'))
            ++i;
        return i >= m_text.size() || m_text[i] == u'\n';
    }

    // The end of the paragraph that holds `from`: the next blank line, or the end of the text,
    // but no further than `limit` characters.
    qsizetype paragraphEnd(qsizetype from, qsizetype limit) const
    {
        const qsizetype stop = std::min(m_text.size(), from + limit);
        qsizetype i = m_text.indexOf(u'\n', from);
        while (i >= 0 && i < stop) {
            if (blankLineAt(i + 1))
                return i;
            i = m_text.indexOf(u'\n', i + 1);
        }
        return stop;
    }

    // A fence line (``` or ~~~, after indentation and quote markers) opens a code block that
    // lasts to its closing fence or the end; it is copied untouched.
    bool skipFence()
    {
        const auto fence = fenceAt(m_pos);
        if (fence.length == 0)
            return false;
        qsizetype line = lineEnd(m_pos);
        copy(line - m_pos);
        while (m_pos < m_text.size()) {
            line = lineEnd(m_pos);
            // The quote or list item that holds the fence ends it too: a line with fewer quote
            // markers, or a non-blank line indented less than an indented fence.
            const auto prefix = linePrefix(m_pos);
            if (prefix.quotes < fence.quotes || (!blankLineAt(prefix.end) && prefix.indent < fence.indent))
                break;
            const auto closing = fenceAt(m_pos);
            const bool closes = closing.character == fence.character && closing.length >= fence.length
                && QStringView(m_text).mid(closing.end, line - closing.end).trimmed().isEmpty();
            copy(line - m_pos);
            if (closes)
                break;
        }
        return true;
    }

    struct Prefix
    {
        int quotes = 0; // '>' markers
        int indent = 0; // spaces and tabs after the last marker
        qsizetype end = 0;
    };

    Prefix linePrefix(qsizetype i) const
    {
        Prefix p;
        for (; i < m_text.size(); ++i) {
            if (m_text[i] == u'>') {
                ++p.quotes;
                p.indent = 0;
            } else if (m_text[i] == u' ' || m_text[i] == u'\t') {
                ++p.indent;
            } else {
                break;
            }
        }
        p.end = i;
        return p;
    }

    struct Fence
    {
        QChar character;
        qsizetype length = 0;
        qsizetype end = 0; // just past the fence characters
        int quotes = 0;
        int indent = 0;
    };

    Fence fenceAt(qsizetype start) const
    {
        const Prefix prefix = linePrefix(start);
        const qsizetype i = prefix.end;
        const QChar c = at(i);
        if (c != u'`' && c != u'~')
            return {};
        qsizetype n = 0;
        while (at(i + n) == c)
            ++n;
        if (n < 3)
            return {};
        // A backtick fence's info string holds no backtick (otherwise it is a code span).
        if (c == u'`' && QStringView(m_text).mid(i + n, lineEnd(i) - i - n).contains(u'`'))
            return {};
        return {c, n, i + n, prefix.quotes, prefix.indent};
    }

    qsizetype lineEnd(qsizetype i) const
    {
        const qsizetype end = m_text.indexOf(u'\n', i);
        return end < 0 ? m_text.size() : end + 1;
    }

    void backslash()
    {
        const QChar next = at(m_pos + 1);
        if (next == u'(' || next == u'[') {
            const QString closing = next == u'(' ? QStringLiteral("\\)") : QStringLiteral("\\]");
            const bool display = next == u'[';
            const qsizetype end = paragraphEnd(m_pos, display ? maxDisplayFormula : maxInlineFormula);
            const qsizetype close = m_text.indexOf(closing, m_pos + 2);
            if (close >= 0 && close + 2 <= end) {
                formula(m_pos + 2, close, close + 2, display);
                return;
            }
        }
        // Any other escape (\$ among them) stays for the Markdown parser, both characters at once.
        copy(next.isNull() ? 1 : 2);
    }

    void codeSpan()
    {
        qsizetype run = 0;
        while (at(m_pos + run) == u'`')
            ++run;
        const qsizetype end = paragraphEnd(m_pos, maxDisplayFormula);
        qsizetype i = m_pos + run;
        while (true) {
            i = m_text.indexOf(u'`', i);
            if (i < 0 || i >= end)
                break;
            qsizetype n = 0;
            while (at(i + n) == u'`')
                ++n;
            if (n == run) {
                copy(i + n - m_pos);
                return;
            }
            i += n;
        }
        copy(run); // no closing run: the backticks are text
    }

    void dollar()
    {
        if (at(m_pos + 1) == u'$') {
            const qsizetype end = paragraphEnd(m_pos, maxDisplayFormula);
            const qsizetype close = m_text.indexOf(QStringLiteral("$$"), m_pos + 2);
            if (close >= 0 && close + 2 <= end && !QStringView(m_text).mid(m_pos + 2, close - m_pos - 2).trimmed().isEmpty()) {
                formula(m_pos + 2, close, close + 2, true);
                return;
            }
            copy(2);
            return;
        }
        const QChar first = at(m_pos + 1);
        if (first.isNull() || isSpace(first)) {
            copy(1);
            return;
        }
        const qsizetype end = paragraphEnd(m_pos, maxInlineFormula);
        qsizetype i = m_pos + 1;
        while (true) {
            i = m_text.indexOf(u'$', i);
            if (i < 0 || i >= end)
                break;
            if (m_text[i - 1] == u'\\') { // an escaped dollar inside the formula
                ++i;
                continue;
            }
            // The first unescaped dollar closes the formula, or there is none.
            if (!isSpace(m_text[i - 1]) && !at(i + 1).isDigit())
                formula(m_pos + 1, i, i + 1, false);
            else
                copy(1);
            return;
        }
        copy(1);
    }

    void formula(qsizetype texStart, qsizetype texEnd, qsizetype end, bool display)
    {
        m_out.text.append(QChar(formulaMarkerOpen));
        m_out.text.append(QString::number(m_out.formulas.size()));
        m_out.text.append(QChar(formulaMarkerClose));
        m_out.formulas.push_back({m_text.mid(texStart, texEnd - texStart).trimmed(), m_text.mid(m_pos, end - m_pos),
            display, m_out.text.size(), end});
        m_pos = end;
    }

    const QString &m_text;
    qsizetype m_pos = 0;
    ProtectedText m_out;
};

} // namespace

ProtectedText protectFormulas(const QString &text)
{
    return Scanner(text).run();
}

qsizetype originalOffset(const ProtectedText &text, qsizetype protectedOffset)
{
    const auto after = std::upper_bound(text.formulas.begin(), text.formulas.end(), protectedOffset,
        [](qsizetype offset, const Formula &f) { return offset < f.markerEnd; });
    if (after == text.formulas.begin())
        return protectedOffset;
    const Formula &last = *(after - 1);
    return protectedOffset - last.markerEnd + last.sourceEnd;
}

void forEachFormulaMarker(QStringView text, const std::vector<Formula> &formulas,
    const std::function<void(QStringView)> &onText, const std::function<void(const Formula &)> &onFormula)
{
    qsizetype start = 0;
    qsizetype open = text.indexOf(QChar(formulaMarkerOpen));
    while (open >= 0) {
        const qsizetype close = text.indexOf(QChar(formulaMarkerClose), open + 1);
        if (close < 0)
            break;
        bool ok = false;
        const qlonglong index = text.mid(open + 1, close - open - 1).toLongLong(&ok);
        if (ok && index >= 0 && index < qlonglong(formulas.size())) {
            if (open > start)
                onText(text.mid(start, open - start));
            onFormula(formulas[size_t(index)]);
            start = close + 1;
        }
        open = text.indexOf(QChar(formulaMarkerOpen), close + 1);
    }
    if (start < text.size())
        onText(text.mid(start));
}

QString restoreFormulas(QStringView text, const std::vector<Formula> &formulas)
{
    QString out;
    forEachFormulaMarker(
        text, formulas, [&](QStringView part) { out.append(part); }, [&](const Formula &f) { out.append(f.source); });
    return out;
}

} // namespace tessary::ui
