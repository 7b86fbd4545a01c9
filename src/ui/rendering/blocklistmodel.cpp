#include "blocklistmodel.h"

namespace tessary::ui {

BlockListModel::BlockListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &BlockListModel::parseNow);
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
        return row.highlighted;
    case ImageRole:
        return row.block.kind == BlockKind::Math ? formulaImageUrl(row.block.text, true) : QString();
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

void BlockListModel::setContent(const QString &content)
{
    if (content == m_content)
        return;
    m_content = content;
    Q_EMIT contentChanged();
    if (m_timer.isActive())
        return;
    const auto since = std::chrono::milliseconds(m_sinceParse.isValid() ? m_sinceParse.elapsed() : m_interval.count());
    if (since >= m_interval)
        parseNow();
    else
        m_timer.start(m_interval - since);
}

void BlockListModel::setTextColor(const QColor &color)
{
    if (color == m_textColor)
        return;
    m_textColor = color;
    formulaStyleChange();
}

void BlockListModel::setFontPixelSize(int size)
{
    if (size == m_fontPixelSize)
        return;
    m_fontPixelSize = size;
    formulaStyleChange();
}

void BlockListModel::setDevicePixelRatio(qreal ratio)
{
    if (qFuzzyCompare(ratio, m_devicePixelRatio))
        return;
    m_devicePixelRatio = ratio;
    formulaStyleChange();
}

QString BlockListModel::formulaImageUrl(const QString &tex, bool display) const
{
    Q_UNUSED(tex);
    Q_UNUSED(display);
    return {};
}

void BlockListModel::formulaStyleChange()
{
    Q_EMIT formulaStyleChanged();
}

void BlockListModel::flush()
{
    if (m_timer.isActive()) {
        m_timer.stop();
        parseNow();
    }
}

void BlockListModel::setRenderOptions(RenderOptions options)
{
    m_parser.setOptions(std::move(options));
    if (!m_content.isEmpty()) {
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

BlockListModel::Row BlockListModel::makeRow(Block block)
{
    Row row{std::move(block)};
    if (row.block.kind == BlockKind::Quote) {
        row.children = new BlockListModel(this);
        row.children->setBlocks(row.block.children);
    }
    return row;
}

void BlockListModel::dropRow(Row &row)
{
    // A delegate being removed may still read it during this event.
    if (row.children)
        row.children->deleteLater();
    row.children = nullptr;
}

void BlockListModel::setBlocks(const std::vector<Block> &blocks, size_t unchanged)
{
    const size_t common = std::min(blocks.size(), m_rows.size());
    for (size_t i = unchanged; i < common; ++i) {
        const Block &next = blocks[i];
        Row &row = m_rows[i];
        if (row.block == next)
            continue;
        const int r = int(i);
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
            roles << SourceRole;
        if (row.block.language != next.language)
            roles << LanguageRole;
        if (row.block.indent != next.indent)
            roles << IndentRole;
        if (row.children)
            row.children->setBlocks(next.children);
        row.block = next;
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
