#pragma once

// The blocks of a message one under another, like a Column, but placing again only the blocks
// from the first one whose height changed on. While a reply streams in, only its last block
// grows: each piece then moves one block, not every block of the message. It also keeps the
// widest block's natural width (each block's `naturalWidth`, its width unwrapped), so that a
// short message gets a narrow bubble; that too is kept as blocks change rather than found
// again over every block whenever one changes.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tessary::ui {

class BlockColumn : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(qreal naturalWidth READ naturalWidth NOTIFY naturalWidthChanged)

public:
    explicit BlockColumn(QQuickItem *parent = nullptr);

    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);
    qreal naturalWidth() const { return m_naturalWidth; }

Q_SIGNALS:
    void spacingChanged();
    void naturalWidthChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void updatePolish() override;

private Q_SLOTS:
    // A block's natural width changed (connected by name: blocks declare it in QML).
    void blockWidthChanged();

private:
    void widthFrom(QQuickItem *block);
    void measureWidths(const QQuickItem *leaving = nullptr);
    void setNaturalWidth(qreal width);
    // Places the blocks again from `child` on, at the next polish.
    void changedFrom(QQuickItem *child);
    void changedAll();
    // Items that are not blocks: a repeater stands among the items it makes.
    static bool isBlock(const QQuickItem *child);

    qreal m_spacing = 0;
    std::vector<QPointer<QQuickItem>> m_changed;
    bool m_all = true;
    qreal m_naturalWidth = 0;
    QPointer<QQuickItem> m_widest;
};

} // namespace tessary::ui
