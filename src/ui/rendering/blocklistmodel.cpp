/*
 * Turns a message's text into rows and keeps them in step as the text, the engines or the formula
 * style change. New text passes through a rate limit to the parser, and setBlocks then compares
 * the result with the rows and announces the differences. Highlighting runs beside this as a
 * coroutine that finds its row again by id. Style values are collected first and taken over
 * together, which makes the parser start from the beginning. A quote holds a nested model that its
 * parent fills with ready blocks.
 */
#include "blocklistmodel.h"

#include "codehighlighter.h"
#include "mathrenderer.h"
#include "textengines.h"

namespace tessary::ui {

namespace {
// Theme colours ease over 200 ms; formulas follow once they are done.
constexpr std::chrono::milliseconds styleSettleTime{250};
} // namespace

BlockListModel::BlockListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &BlockListModel::parseNow);
    m_styleTimer.setSingleShot(true);
    m_styleTimer.setInterval(styleSettleTime);
    connect(&m_styleTimer, &QTimer::timeout, this, &BlockListModel::applyFormulaStyle);
    // A formula that has just been rendered changes the text it stands in, which may be in a
    // block the parser would keep.
    connect(&m_inlineFormulas, &InlineFormulas::rendered, this, [this] {
        // Marked before scheduling, because scheduleParse may parse on the spot; without the mark
        // that parse could keep the block that still lacks its image.
        m_parser.retryFormulas();
        scheduleParse();
    });
    updateRenderOptions();
}

BlockListModel::~BlockListModel() = default;

int BlockListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant BlockListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case KindRole:
        return int(row.block.kind);
    case HtmlRole:
        return row.block.html;
    case SourceRole:
        return row.block.text;
    case LanguageRole:
        return row.block.language;
    case IndentRole:
        return row.block.indent;
    case BlocksRole:
        return QVariant::fromValue<QObject *>(row.children);
    case HighlightedRole:
        return highlighted(row);
    case ImageRole:
        return row.block.kind == BlockKind::Math ? displayFormulaUrl(row.block.text) : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> BlockListModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {HtmlRole, "html"},
        {SourceRole, "source"},
        {LanguageRole, "language"},
        {IndentRole, "indent"},
        {BlocksRole, "blocks"},
        {HighlightedRole, "highlighted"},
        {ImageRole, "image"},
    };
}

void BlockListModel::classBegin()
{
    // The properties QML sets next (style, engines) decide how the first parse looks.
    m_complete = false;
}

void BlockListModel::componentComplete()
{
    m_complete = true;
    applyFormulaStyle();
    if (!m_content.isEmpty())
        parseNow();
}

void BlockListModel::setContent(const QString &content)
{
    if (content == m_content)
        return;
    m_content = content;
    Q_EMIT contentChanged();
    scheduleParse();
}

void BlockListModel::scheduleParse()
{
    // A running timer needs no restart: parseNow reads m_content when it fires, so later changes
    // are picked up by the same parse. Before completion the content waits for componentComplete.
    if (!m_complete || m_timer.isActive())
        return;
    // A model that has not parsed yet counts as having waited the whole interval, so its first
    // content is parsed at once. With an interval of 30 ms and a parse begun 12 ms ago, the timer
    // is set to 18 ms.
    const auto since = std::chrono::milliseconds(m_sinceParse.isValid() ? m_sinceParse.elapsed() : m_interval.count());
    if (since >= m_interval)
        parseNow();
    else
        m_timer.start(m_interval - since);
}

void BlockListModel::setEngines(TextEngines *engines)
{
    if (engines == m_engines)
        return;
    m_engines = engines;
    for (Row &row : m_rows) {
        if (row.children)
            row.children->setEngines(engines);
        row.highlightedCode.clear();
        row.highlightedHtml.clear();
        highlight(row);
    }
    updateRenderOptions();
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {HighlightedRole, ImageRole});
    Q_EMIT enginesChanged();
}

void BlockListModel::setTextColor(const QColor &color)
{
    if (color == m_next.color)
        return;
    m_next.color = color;
    formulaStyleChange();
}

void BlockListModel::setErrorColor(const QColor &color)
{
    if (color == m_nextErrorColor)
        return;
    m_nextErrorColor = color;
    formulaStyleChange();
}

void BlockListModel::setFontPixelSize(int size)
{
    if (size == m_next.pixelSize)
        return;
    m_next.pixelSize = size;
    formulaStyleChange();
}

void BlockListModel::setDevicePixelRatio(qreal ratio)
{
    if (qFuzzyCompare(ratio, m_next.devicePixelRatio))
        return;
    m_next.devicePixelRatio = ratio;
    formulaStyleChange();
}

// The signal goes out at once, as the getters return the pending values. Each further change
// restarts the timer, so a colour that eases in quick steps causes one update, after the last
// step.
void BlockListModel::formulaStyleChange()
{
    Q_EMIT formulaStyleChanged();
    // Nothing drawn yet: no reason to wait.
    if (m_rows.empty())
        applyFormulaStyle();
    else
        m_styleTimer.start();
}

void BlockListModel::applyFormulaStyle()
{
    m_styleTimer.stop();
    if (m_next == m_style && m_nextErrorColor == m_errorColor)
        return;
    m_style = m_next;
    m_errorColor = m_nextErrorColor;
    updateRenderOptions();
    bool hasMath = false;
    for (Row &row : m_rows) {
        hasMath = hasMath || row.block.kind == BlockKind::Math;
        if (row.children) {
            // A nested model gets the settled values directly, past its own timer. Its content is
            // empty, so it does not parse: it announces its display formulas and passes the style
            // further down. Its changed HTML arrives with this model's parse below.
            row.children->m_next = m_style;
            row.children->m_nextErrorColor = m_errorColor;
            row.children->applyFormulaStyle();
        }
    }
    if (hasMath)
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {ImageRole});
    if (!m_content.isEmpty() && m_complete) {
        m_timer.stop();
        parseNow();
    }
}

// setOptions makes the parser forget its blocks, so the next parse covers the whole text and asks
// for the formula images again, in the style now in effect.
void BlockListModel::updateRenderOptions()
{
    m_inlineFormulas.setRenderer(m_engines ? m_engines->math() : nullptr);
    m_inlineFormulas.setStyle(m_style);
    RenderOptions options;
    options.errorColor = m_errorColor;
    options.formulaImage = [this](const Formula &formula) { return m_inlineFormulas.image(formula); };
    m_parser.setOptions(std::move(options));
}

QString BlockListModel::displayFormulaUrl(const QString &tex) const
{
    if (!m_engines)
        return {};
    return m_engines->math()->imageUrl(tex, true, m_style.color, m_style.pixelSize, m_style.devicePixelRatio);
}

QString BlockListModel::spokenText() const
{
    QString text;
    for (const Row &row : m_rows) {
        if (row.spoken.isEmpty())
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += row.spoken;
    }
    return text;
}

// An idle timer means that no parse is waiting, so nothing happens then; content held back until
// componentComplete is not parsed here either.
void BlockListModel::flush()
{
    if (m_timer.isActive()) {
        m_timer.stop();
        parseNow();
    }
}

void BlockListModel::parseNow()
{
    m_sinceParse.start();
    const auto &blocks = m_parser.parse(m_content);
    setBlocks(blocks, std::min(m_parser.keptBlocks(), m_rows.size()));
    Q_EMIT parsed();
}

// Gives the row a fresh id, so a highlight begun for a block that has since been replaced finds no
// row. A quote's model gets engines and style before its blocks, because its rows start
// highlighting as they are made.
BlockListModel::Row BlockListModel::makeRow(Block block)
{
    Row row{std::move(block), m_nextId++};
    row.spoken = ui::spokenText(row.block);
    if (row.block.kind == BlockKind::Quote) {
        row.children = new BlockListModel(this);
        row.children->m_engines = m_engines;
        row.children->m_style = row.children->m_next = m_style;
        row.children->setBlocks(row.block.children);
    }
    highlight(row);
    return row;
}

void BlockListModel::dropRow(Row &row)
{
    // A delegate being removed may still read it during this event.
    if (row.children)
        row.children->deleteLater();
    row.children = nullptr;
}

QString BlockListModel::highlighted(const Row &row) const
{
    if (row.highlightedHtml.isEmpty())
        return {};
    // With "int a" highlighted and the text now "int a = 1;", the result is the HTML of "int a"
    // followed by the escaped " = 1;". Text that no longer starts with the highlighted part gives
    // an empty string.
    if (row.highlightedCode == row.block.text)
        return row.highlightedHtml;
    // While the code streams in, the part highlighted so far is shown with the rest plain
    // after it, instead of all of it plain until the new highlight is back.
    if (row.block.text.startsWith(row.highlightedCode))
        return row.highlightedHtml + escapeHtml(QStringView(row.block.text).mid(row.highlightedCode.size()));
    return {};
}

void BlockListModel::highlight(Row &row)
{
    // Equal texts mean that the row is up to date, so this can be called after any change. Whoever
    // changes the language or the engines has to clear highlightedCode first, or the old colours
    // stay.
    if (row.block.kind != BlockKind::Code || !m_engines || row.highlightedCode == row.block.text)
        return;
    CodeHighlighter *highlighter = m_engines->highlighter();
    const QString language = highlighter->languageName(row.block.language);
    if (language.isEmpty() || row.block.text.size() > CodeHighlighter::maxCodeLength)
        return;
    if (const std::optional<QString> html = highlighter->cached(language, row.block.text)) {
        row.highlightedCode = row.block.text;
        row.highlightedHtml = *html;
        return;
    }
    // One highlight at a time per block: a block that grows while it is highlighted is
    // highlighted again when the first comes back.
    if (!row.highlighting) {
        // Set before the call, as the coroutine begins to run at once: if the result came without
        // a wait, the flag would otherwise be set after it had been cleared, and block later
        // highlights of this row.
        row.highlighting = true;
        highlightRow(row.id, language, row.block.text);
    }
}

// Takes copies of the text and the row's id instead of a reference, because rows may have moved in
// memory or gone by the time the result comes. The model itself may be gone too, hence the guarded
// pointer.
QCoro::Task<> BlockListModel::highlightRow(quint64 id, QString language, QString code)
{
    QPointer<BlockListModel> self(this);
    QPointer<TextEngines> engines = m_engines;
    const std::optional<QString> html = co_await engines->highlighter()->highlight(language, code);
    if (!self)
        co_return;
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [id](const Row &row) { return row.id == id; });
    if (it == m_rows.end())
        co_return;
    it->highlighting = false;
    // Engines or language replaced meanwhile: this result is for nothing shown any more.
    if (m_engines != engines || it->block.kind != BlockKind::Code
        || engines->highlighter()->languageName(it->block.language) != language) {
        highlight(*it);
        co_return;
    }
    if (html) {
        it->highlightedCode = code;
        it->highlightedHtml = *html;
        const int r = int(it - m_rows.begin());
        Q_EMIT dataChanged(index(r), index(r), {HighlightedRole});
    }
    highlight(*it);
}

// Rows present on both sides are updated in place, then the surplus at the end is added or
// removed. With 5 rows, 7 blocks and 4 unchanged, row 4 is compared and rows 5 and 6 are inserted.
// The unchanged rows are not looked at, so too high a number leaves stale rows.
void BlockListModel::setBlocks(const std::vector<Block> &blocks, size_t unchanged)
{
    const size_t common = std::min(blocks.size(), m_rows.size());
    for (size_t i = unchanged; i < common; ++i) {
        const Block &next = blocks[i];
        Row &row = m_rows[i];
        if (row.block == next)
            continue;
        const int r = int(i);
        // One row goes and one comes, so the count and the later indexes stay as they were. The
        // erase leaves `row` dangling, hence the continue.
        if (row.block.kind != next.kind) {
            beginRemoveRows({}, r, r);
            dropRow(row);
            m_rows.erase(m_rows.begin() + r);
            endRemoveRows();
            beginInsertRows({}, r, r);
            m_rows.insert(m_rows.begin() + r, makeRow(next));
            endInsertRows();
            continue;
        }
        QList<int> roles;
        if (row.block.html != next.html)
            roles << HtmlRole;
        if (row.block.text != next.text)
            roles << SourceRole << HighlightedRole << ImageRole;
        if (row.block.language != next.language) {
            roles << LanguageRole << HighlightedRole;
            row.highlightedCode.clear();
            row.highlightedHtml.clear();
        }
        if (row.block.indent != next.indent)
            roles << IndentRole;
        // The nested model stays the same object and announces its own changes, so a quote in
        // which nothing else differs sends no dataChanged from this model.
        if (row.children)
            row.children->setBlocks(next.children);
        // Stored after the comparisons above, which need the old block, and before dataChanged, so
        // that views read the new values.
        row.block = next;
        row.spoken = ui::spokenText(row.block);
        highlight(row);
        if (!roles.isEmpty())
            Q_EMIT dataChanged(index(r), index(r), roles);
    }
    if (blocks.size() > m_rows.size()) {
        beginInsertRows({}, int(m_rows.size()), int(blocks.size()) - 1);
        for (size_t i = m_rows.size(); i < blocks.size(); ++i)
            m_rows.push_back(makeRow(blocks[i]));
        endInsertRows();
    } else if (blocks.size() < m_rows.size()) {
        beginRemoveRows({}, int(blocks.size()), int(m_rows.size()) - 1);
        for (size_t i = blocks.size(); i < m_rows.size(); ++i)
            dropRow(m_rows[i]);
        m_rows.resize(blocks.size());
        endRemoveRows();
    }
}

} // namespace tessary::ui
