#pragma once

// The blocks of a message one under another, like a Column, but placing again only the blocks
// from the first one whose height changed on. While a reply streams in, only its last block
// grows: each piece then moves one block, not every block of the message.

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

public:
    explicit BlockColumn(QQuickItem *parent = nullptr);

    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

Q_SIGNALS:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void updatePolish() override;

private:
    // Places the blocks again from `child` on, at the next polish.
    void changedFrom(QQuickItem *child);
    void changedAll();
    // Items that are not blocks: a repeater stands among the items it makes.
    static bool isBlock(const QQuickItem *child);

    qreal m_spacing = 0;
    std::vector<QPointer<QQuickItem>> m_changed;
    bool m_all = true;
};

} // namespace tessary::ui
