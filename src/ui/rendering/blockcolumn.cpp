/*
 * Stacks visible child items from top to bottom and reports the height they need and the largest
 * naturalWidth among them. Changes to children only record what is stale and call polish();
 * updatePolish() later places everything from the earliest changed child down, so several changes
 * share one pass. Widths are followed immediately instead, with m_widest remembering which child
 * sets the maximum.
 */
#include "blockcolumn.h"

#include <algorithm>

namespace tessary::ui {

BlockColumn::BlockColumn(QQuickItem *parent)
    : QQuickItem(parent)
{
}

void BlockColumn::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(spacing, m_spacing))
        return;
    m_spacing = spacing;
    changedAll();
    Q_EMIT spacingChanged();
}

bool BlockColumn::isBlock(const QQuickItem *child)
{
    // A Repeater is itself a child item, and counting it would add a stray gap.
    return child->isVisible() && !child->inherits("QQuickRepeater");
}

void BlockColumn::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemChildAddedChange) {
        QQuickItem *child = data.item;
        connect(child, &QQuickItem::heightChanged, this, [this, child] { changedFrom(child); });
        connect(child, &QQuickItem::visibleChanged, this, [this, child] { changedFrom(child); });
        changedFrom(child);
        // Children without this signal take no part in the width. The string-based connect works
        // for types known only at run time.
        if (child->metaObject()->indexOfSignal("naturalWidthChanged()") >= 0) {
            connect(child, SIGNAL(naturalWidthChanged()), this, SLOT(blockWidthChanged()));
            widthFrom(child);
        }
    } else if (change == ItemChildRemovedChange) {
        disconnect(data.item, nullptr, this, nullptr);
        if (data.item == m_widest)
            measureWidths(data.item);
        // Where it stood is no longer known; removals are rare (a block that changes kind).
        changedAll();
    }
    QQuickItem::itemChange(change, data);
}

void BlockColumn::blockWidthChanged()
{
    if (auto *block = qobject_cast<QQuickItem *>(sender()))
        widthFrom(block);
}

void BlockColumn::widthFrom(QQuickItem *block)
{
    const qreal width = block->property("naturalWidth").toReal();
    // With widths 300 and 200, the second growing to 350 takes over directly; when it then falls
    // to 100, all children are measured again and 300 wins.
    if (width >= m_naturalWidth) {
        m_widest = block;
        setNaturalWidth(width);
    } else if (block == m_widest) {
        measureWidths();
    }
}

void BlockColumn::measureWidths(const QQuickItem *leaving)
{
    m_widest.clear();
    qreal widest = 0;
    for (QQuickItem *child : childItems()) {
        if (child == leaving || child->metaObject()->indexOfProperty("naturalWidth") < 0)
            continue;
        const qreal width = child->property("naturalWidth").toReal();
        if (!m_widest || width > widest) {
            m_widest = child;
            widest = width;
        }
    }
    setNaturalWidth(widest);
}

void BlockColumn::setNaturalWidth(qreal width)
{
    if (qFuzzyCompare(width, m_naturalWidth))
        return;
    m_naturalWidth = width;
    Q_EMIT naturalWidthChanged();
}

void BlockColumn::changedFrom(QQuickItem *child)
{
    if (!m_all)
        m_changed.emplace_back(child);
    polish();
}

void BlockColumn::changedAll()
{
    m_all = true;
    m_changed.clear();
    polish();
}

void BlockColumn::updatePolish()
{
    const QList<QQuickItem *> children = childItems();
    qsizetype from = 0;
    if (!m_all) {
        from = children.size();
        for (const QPointer<QQuickItem> &changed : m_changed) {
            // A child destroyed or moved away since it was recorded gives -1 and is passed over.
            const qsizetype at = changed ? children.indexOf(changed.data()) : -1;
            if (at >= 0)
                from = std::min(from, at);
        }
    }
    // Cleared before placing, so a height change set off by setY() is kept for another pass.
    m_all = false;
    m_changed.clear();
    // The block before the first changed one, placed already, says where the next one goes.
    qreal y = 0;
    bool first = true;
    for (qsizetype i = from - 1; i >= 0; --i) {
        if (isBlock(children[i])) {
            y = children[i]->y() + children[i]->height() + m_spacing;
            first = false;
            break;
        }
    }
    for (qsizetype i = from; i < children.size(); ++i) {
        QQuickItem *child = children[i];
        if (!isBlock(child))
            continue;
        child->setY(y);
        y += child->height() + m_spacing;
        first = false;
    }
    // The gap after the last block is taken off: heights 20 and 30 with spacing 8 bring y to 66,
    // giving 58.
    setImplicitHeight(first ? 0 : y - m_spacing);
}

} // namespace tessary::ui
