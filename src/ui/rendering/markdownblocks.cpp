#include "markdownblocks.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <memory>

// The extension node types are exported by the extensions library but declared only in its
// private headers.
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace tessary::ui {

namespace {

QString fromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

struct ParserDeleter
{
    void operator()(cmark_parser *p) const { cmark_parser_free(p); }
};
struct NodeDeleter
{
    void operator()(cmark_node *n) const { cmark_node_free(n); }
};

cmark_parser *newParser()
{
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return true;
    }();
    Q_UNUSED(registered);
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_VALIDATE_UTF8);
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    return parser;
}

bool isTaskItem(cmark_node *item)
{
    const char *type = cmark_node_get_type_string(item);
    return type && qstrcmp(type, "tasklist") == 0;
}

class Writer
{
public:
    Writer(const std::vector<Formula> &formulas, const RenderOptions &options)
        : m_formulas(formulas)
        , m_options(options)
    {
    }

    // The blocks of each child of `parent`; each top-level element gets blocks of its own.
    void children(cmark_node *parent, std::vector<Block> &out, MarkdownBlocks *topLevel = nullptr)
    {
        m_out = &out;
        int previousLine = 0;
        size_t previousFirstBlock = 0;
        bool previousIsTable = false;
        for (cmark_node *child = cmark_node_first_child(parent); child; child = cmark_node_next(child)) {
            if (topLevel) {
                // A table takes in the lines that follow it as rows once they look like rows, so
                // the element after a table may still become part of it.
                const int line = cmark_node_get_start_line(child);
                if (!previousIsTable) {
                    topLevel->lastElementLine = line;
                    topLevel->lastElementFirstBlock = out.size();
                } else {
                    topLevel->lastElementLine = previousLine;
                    topLevel->lastElementFirstBlock = previousFirstBlock;
                }
                previousLine = line;
                previousFirstBlock = out.size();
                previousIsTable = cmark_node_get_type(child) == CMARK_NODE_TABLE;
            }
            block(child);
            flushProse();
        }
    }

private:
    struct ListFrame
    {
        bool ordered = false;
        int next = 1; // the number of the current item
        bool bare = false; // reopened after a block that broke the list: items without markers
    };

    void block(cmark_node *node)
    {
        const cmark_node_type type = cmark_node_get_type(node);
        switch (type) {
        case CMARK_NODE_PARAGRAPH:
            paragraph(node);
            return;
        case CMARK_NODE_HEADING: {
            const QString tag
                = QStringLiteral("h") + QString::number(std::clamp(cmark_node_get_heading_level(node), 1, 6));
            write(QLatin1Char('<') + tag + QLatin1Char('>') + inlines(node) + QStringLiteral("</") + tag
                + QLatin1Char('>'));
            return;
        }
        case CMARK_NODE_LIST:
            list(node);
            return;
        case CMARK_NODE_CODE_BLOCK:
            codeBlock(node);
            return;
        case CMARK_NODE_HTML_BLOCK: {
            // Markup from a model is shown as the text it is.
            QString literal = fromUtf8(cmark_node_get_literal(node));
            while (literal.endsWith(u'\n'))
                literal.chop(1);
            write(QStringLiteral("<p style=\"white-space:pre-wrap\">")
                + escapeHtml(restoreFormulas(literal, m_formulas)) + QStringLiteral("</p>"));
            return;
        }
        case CMARK_NODE_THEMATIC_BREAK:
            special(Block{BlockKind::Rule});
            return;
        case CMARK_NODE_BLOCK_QUOTE: {
            Block quote{BlockKind::Quote};
            Writer inner(m_formulas, m_options);
            inner.children(node, quote.children);
            special(std::move(quote));
            return;
        }
        default:
            if (type == CMARK_NODE_TABLE)
                table(node);
            return;
        }
    }

    void paragraph(cmark_node *node)
    {
        // Display formulas standing in the paragraph's own text become blocks of their own; the
        // text around them stays prose.
        const bool wrap = !m_tight;
        QString run;
        auto endRun = [&] {
            run = run.trimmed();
            if (run.isEmpty())
                return;
            write(wrap ? QStringLiteral("<p>") + run + QStringLiteral("</p>") : run);
            run.clear();
        };
        for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
            if (cmark_node_get_type(child) != CMARK_NODE_TEXT) {
                run += inlines(child, true);
                continue;
            }
            forEachFormulaMarker(
                fromUtf8(cmark_node_get_literal(child)), m_formulas, [&](QStringView text) { run += escapeHtml(text); },
                [&](const Formula &f) {
                    if (!f.display) {
                        run += formula(f);
                        return;
                    }
                    endRun();
                    special(Block{BlockKind::Math, {}, f.tex});
                });
        }
        endRun();
    }

    void list(cmark_node *node)
    {
        const bool outerTight = m_tight;
        m_tight = cmark_node_get_list_tight(node);
        m_lists.push_back(
            {cmark_node_get_list_type(node) == CMARK_ORDERED_LIST, cmark_node_get_list_start(node), false});
        const size_t depth = m_lists.size() - 1;
        for (cmark_node *item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
            beginItem(depth);
            if (isTaskItem(item))
                m_html += cmark_gfm_extensions_get_tasklist_item_checked(item) ? QStringLiteral("\u2611 ")
                                                                               : QStringLiteral("\u2610 ");
            for (cmark_node *child = cmark_node_first_child(item); child; child = cmark_node_next(child))
                block(child);
            if (m_openLists > depth)
                m_html += QStringLiteral("</li>");
            ++m_lists[depth].next;
        }
        if (m_openLists > depth) {
            m_html += closeTag(m_lists[depth]);
            m_openLists = depth;
        }
        m_lists.pop_back();
        m_tight = outerTight;
    }

    QString openTag(const ListFrame &frame) const
    {
        if (frame.bare)
            return QStringLiteral("<ul style=\"list-style-type:none\">");
        if (frame.ordered)
            return QStringLiteral("<ol start=\"") + QString::number(frame.next) + QStringLiteral("\">");
        return QStringLiteral("<ul>");
    }

    static QString closeTag(const ListFrame &frame)
    {
        return frame.ordered && !frame.bare ? QStringLiteral("</ol>") : QStringLiteral("</ul>");
    }

    void beginItem(size_t depth)
    {
        reopenLists(depth);
        ListFrame &frame = m_lists[depth];
        if (m_openLists > depth && frame.bare) {
            m_html += closeTag(frame);
            m_openLists = depth;
        }
        if (m_openLists <= depth) {
            frame.bare = false;
            m_html += openTag(frame);
            m_openLists = depth + 1;
        }
        m_html += QStringLiteral("<li>");
    }

    // Lists closed by a block that broke them are reopened, without markers, where their items
    // go on.
    void reopenLists(size_t depth)
    {
        for (; m_openLists < depth; ++m_openLists) {
            m_lists[m_openLists].bare = true;
            m_html += openTag(m_lists[m_openLists]) + QStringLiteral("<li>");
        }
    }

    void write(const QString &html)
    {
        reopenLists(m_lists.size());
        m_html += html;
    }

    // A block that rich text cannot hold (code, a table, a quote, a rule, a display formula)
    // ends the prose so far; inside a list it sits indented where the list item goes on.
    void special(Block block)
    {
        for (size_t i = m_openLists; i-- > 0;)
            m_html += QStringLiteral("</li>") + closeTag(m_lists[i]);
        m_openLists = 0;
        flushProse();
        block.indent = int(m_lists.size());
        m_out->push_back(std::move(block));
    }

    void flushProse()
    {
        if (!m_html.isEmpty())
            m_out->push_back(Block{BlockKind::Prose, std::move(m_html)});
        m_html.clear();
    }

    void codeBlock(cmark_node *node)
    {
        QString code = restoreFormulas(fromUtf8(cmark_node_get_literal(node)), m_formulas);
        if (code.endsWith(u'\n'))
            code.chop(1);
        const QString info = fromUtf8(cmark_node_get_fence_info(node)).trimmed();
        const QString language = info.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        special(Block{BlockKind::Code, {}, code, language});
    }

    void table(cmark_node *node)
    {
        const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
        const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(node);
        QString html = QStringLiteral(
            "<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\" style=\"border-collapse: collapse\">");
        for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            const bool header = cmark_gfm_extensions_get_table_row_is_header(row);
            html += QStringLiteral("<tr>");
            int column = 0;
            for (cmark_node *cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell), ++column) {
                html += header ? QStringLiteral("<th") : QStringLiteral("<td");
                const char align = alignments && column < columns ? char(alignments[column]) : 0;
                if (align == 'c')
                    html += QStringLiteral(" align=\"center\"");
                else if (align == 'r')
                    html += QStringLiteral(" align=\"right\"");
                else
                    html += QStringLiteral(" align=\"left\"");
                html += QLatin1Char('>') + inlines(cell) + (header ? QStringLiteral("</th>") : QStringLiteral("</td>"));
            }
            html += QStringLiteral("</tr>");
        }
        html += QStringLiteral("</table>");
        special(Block{BlockKind::Table, html});
    }

    QString formula(const Formula &f) const
    {
        const auto image = m_options.formulaImage ? m_options.formulaImage(f) : std::nullopt;
        if (!image)
            return QStringLiteral("<code>") + escapeHtml(f.source) + QStringLiteral("</code>");
        if (!image->error.isEmpty())
            return QStringLiteral("<code style=\"color: ") + m_options.errorColor.name(QColor::HexRgb)
                + QStringLiteral("\">") + escapeHtml(f.source) + QStringLiteral("</code>");
        // Qt puts the middle of a middle-aligned image on the baseline; the image is padded so
        // that the formula's own baseline is there.
        return QStringLiteral("<img src=\"") + escapeHtml(image->url) + QStringLiteral("\" alt=\"") + escapeHtml(f.tex)
            + QStringLiteral("\" width=\"") + QString::number(qRound(image->size.width()))
            + QStringLiteral("\" height=\"") + QString::number(qRound(image->size.height()))
            + QStringLiteral("\" style=\"vertical-align: middle\" />");
    }

    QString text(cmark_node *node) const
    {
        QString out;
        forEachFormulaMarker(
            fromUtf8(cmark_node_get_literal(node)), m_formulas, [&](QStringView part) { out += escapeHtml(part); },
            [&](const Formula &f) { out += formula(f); });
        return out;
    }

    // The HTML of `node`'s children, or of `node` itself when `self` is set.
    QString inlines(cmark_node *node, bool self = false) const
    {
        if (!self) {
            QString out;
            for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
                out += inlines(child, true);
            return out;
        }
        const cmark_node_type type = cmark_node_get_type(node);
        switch (type) {
        case CMARK_NODE_TEXT:
            return text(node);
        case CMARK_NODE_SOFTBREAK:
            return QStringLiteral(" ");
        case CMARK_NODE_LINEBREAK:
            return QStringLiteral("<br />");
        case CMARK_NODE_CODE:
            return QStringLiteral("<code>")
                + escapeHtml(restoreFormulas(fromUtf8(cmark_node_get_literal(node)), m_formulas))
                + QStringLiteral("</code>");
        case CMARK_NODE_HTML_INLINE:
            return escapeHtml(restoreFormulas(fromUtf8(cmark_node_get_literal(node)), m_formulas));
        case CMARK_NODE_EMPH:
            return QStringLiteral("<i>") + inlines(node) + QStringLiteral("</i>");
        case CMARK_NODE_STRONG:
            return QStringLiteral("<b>") + inlines(node) + QStringLiteral("</b>");
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE: {
            // Images are not fetched: they show as a link to where they are.
            const QString url = fromUtf8(cmark_node_get_url(node));
            if (!isLinkAllowed(url))
                return inlines(node);
            return QStringLiteral("<a href=\"") + escapeHtml(url) + QStringLiteral("\">") + inlines(node)
                + QStringLiteral("</a>");
        }
        default:
            if (type == CMARK_NODE_STRIKETHROUGH)
                return QStringLiteral("<s>") + inlines(node) + QStringLiteral("</s>");
            return inlines(node);
        }
    }

    const std::vector<Formula> &m_formulas;
    const RenderOptions &m_options;
    std::vector<Block> *m_out = nullptr;
    QString m_html; // prose not yet made a block
    std::vector<ListFrame> m_lists;
    size_t m_openLists = 0; // how many of m_lists are open in m_html
    bool m_tight = false;
};

} // namespace

MarkdownBlocks markdownBlocks(const ProtectedText &text, const RenderOptions &options)
{
    const QByteArray utf8 = text.text.toUtf8();
    std::unique_ptr<cmark_parser, ParserDeleter> parser(newParser());
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    MarkdownBlocks result;
    Writer(text.formulas, options).children(document.get(), result.blocks, &result);
    return result;
}

bool isLinkAllowed(QStringView url)
{
    return url.startsWith(u"https://", Qt::CaseInsensitive) || url.startsWith(u"http://", Qt::CaseInsensitive)
        || url.startsWith(u"mailto:", Qt::CaseInsensitive);
}

QString escapeHtml(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace tessary::ui
