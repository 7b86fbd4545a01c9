/*
 * Turns what a ListView reports into moves of its contentY. Signals of the view never move it
 * directly: they mark the layout as changed and ask the window for a frame, and afterLayout then
 * puts the question to m_follow and carries out the answer. While the reader is away from the end,
 * one delegate item and its offset from the view's top serve as the anchor. The view's properties
 * are read by name, so a misspelt name would fail at run time and not when compiling.
 */
#include "scrollfollower.h"

#include <QAbstractItemModel>
#include <QQuickWindow>

namespace tessary::ui {

ScrollFollower::ScrollFollower(QObject *parent)
    : QObject(parent)
{
}

// The signal goes out after the change is complete, so a slot that reads following gets the new
// value. The result is stored first, so the callable must return something; one with nothing to
// say returns a dummy 0.
template <typename Change> auto ScrollFollower::decide(Change change)
{
    const bool before = m_follow.following();
    auto result = change();
    if (m_follow.following() != before)
        Q_EMIT followingChanged();
    return result;
}

void ScrollFollower::setView(QQuickItem *view)
{
    if (view == m_view)
        return;
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    m_view = view;
    if (m_view) {
        const char *layoutSignals[]
            = {SIGNAL(contentHeightChanged()), SIGNAL(originYChanged()), SIGNAL(heightChanged())};
        for (const char *signal : layoutSignals)
            connect(m_view, signal, this, SLOT(onLayoutChanged()));
        connect(m_view, SIGNAL(movingChanged()), this, SLOT(onMovingChanged()));
        connect(m_view, SIGNAL(modelChanged()), this, SLOT(onModelChanged()));
        connect(m_view, &QQuickItem::windowChanged, this, &ScrollFollower::watchWindow);
    }
    // A view that already sits in a window or has a model sends no signal for them, so both are
    // picked up here once.
    watchWindow();
    onModelChanged();
    Q_EMIT viewChanged();
}

void ScrollFollower::watchWindow()
{
    QQuickWindow *window = m_view ? m_view->window() : nullptr;
    if (window == m_window)
        return;
    // Frames of the previous window must stop calling afterLayout, also when the view has left its
    // window and there is no new one.
    disconnect(m_frame);
    m_window = window;
    if (m_window)
        m_frame = connect(m_window, &QQuickWindow::afterAnimating, this, &ScrollFollower::afterLayout);
}

void ScrollFollower::onModelChanged()
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    // A model that is not a QAbstractItemModel, such as a plain number, gives null here, and then
    // no resets are watched.
    m_model = m_view ? qobject_cast<QAbstractItemModel *>(m_view->property("model").value<QObject *>()) : nullptr;
    if (m_model)
        connect(m_model, &QAbstractItemModel::modelReset, this, &ScrollFollower::onModelReset);
}

void ScrollFollower::onModelReset()
{
    jumpToLatest();
}

void ScrollFollower::jumpToLatest()
{
    // The returned action is dropped on purpose: the flags now say following, so the next
    // afterLayout arrives at the same move once the list is laid out.
    decide([this] { return m_follow.jump(); });
    disconnect(m_readItemMoved);
    m_readItem.clear();
    onLayoutChanged();
}

void ScrollFollower::setScrolling(bool scrolling)
{
    m_held = scrolling;
    onMovingChanged();
}

void ScrollFollower::onMovingChanged()
{
    m_moving = m_view && m_view->property("moving").toBool();
    // The two sources overlap: when a flick ends while the scroll bar is still held, scrolling
    // stays true and nothing is reported.
    const bool scrolling = m_moving || m_held;
    if (scrolling == m_follow.scrolling())
        return;
    decide([this, scrolling] {
        m_follow.scrollingChanged(scrolling, atEnd());
        return 0;
    });
    // Has to come after the decision, which settles whether the reader stopped away from the end.
    if (!scrolling && !m_follow.following())
        rememberPlace();
}

void ScrollFollower::onLayoutChanged()
{
    m_layoutChanged = true;
    if (m_window)
        m_window->update();
}

// Called once the window has polished its items for the frame: the list stands where it will
// be drawn, and moving it now is laid out for the next frame.
void ScrollFollower::afterLayout()
{
    if (!m_layoutChanged || !m_view)
        return;
    // Cleared before acting, because moving the view can set it again and that request belongs to
    // the next frame.
    m_layoutChanged = false;
    apply(decide([this] { return m_follow.layoutChanged(atEnd()); }));
}

void ScrollFollower::apply(ScrollFollow::Action action)
{
    switch (action) {
    case ScrollFollow::Action::None:
        break;
    case ScrollFollow::Action::ToEnd:
        toEnd();
        break;
    case ScrollFollow::Action::KeepPlace:
        keepPlace();
        break;
    }
}

bool ScrollFollower::atEnd() const
{
    // No view or an empty list counts as being at the end, so there is nothing to move.
    return !m_view || m_view->property("atYEnd").toBool() || m_view->property("count").toInt() == 0;
}

qreal ScrollFollower::number(const char *property) const
{
    return m_view->property(property).toReal();
}

// With originY -900, contentHeight 900, bottomMargin 10 and a height of 400, contentY becomes
// -390, which puts the view's lower edge at 10, just past the margin.
void ScrollFollower::toEnd()
{
    if (atEnd())
        return;
    // Brings the newest rows into being; it leaves out the bottom margin, hence the end set
    // right after.
    QMetaObject::invokeMethod(m_view, "positionViewAtBeginning");
    // Rows it had only estimated are placed as the view reaches them, which changes its
    // layout and brings the view here again next frame.
    m_view->setProperty(
        "contentY", number("originY") + number("contentHeight") + number("bottomMargin") - m_view->height());
}

void ScrollFollower::rememberPlace()
{
    disconnect(m_readItemMoved);
    m_readItem.clear();
    if (!m_view)
        return;
    const qreal x = m_view->width() / 2;
    const qreal centre = number("contentY") + m_view->height() / 2;
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(
        m_view, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(qreal, x), Q_ARG(qreal, centre));
    // With a spacing of 8 and a centre of 500, the second try looks at 508, beyond the gap.
    if (!item) // between two rows
        QMetaObject::invokeMethod(m_view, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(qreal, x),
            Q_ARG(qreal, centre + number("spacing")));
    if (!item)
        return;
    m_readItem = item;
    m_readOffset = item->y() - number("contentY");
    // A row can shift without the content's height changing, so the anchor's own movement also
    // asks for a check.
    m_readItemMoved = connect(item, &QQuickItem::yChanged, this, &ScrollFollower::onLayoutChanged);
}

void ScrollFollower::keepPlace()
{
    // The anchor is null when none was found or its delegate was destroyed; the present place then
    // becomes the new anchor and the view stays put this time.
    if (!m_readItem) {
        rememberPlace();
        return;
    }
    // An anchor at y -700 under contentY -800 has offset 100; if it moves to -760, contentY
    // becomes -860 and the row stays where it was on screen.
    const qreal contentY = m_readItem->y() - m_readOffset;
    if (!qFuzzyCompare(contentY, number("contentY")))
        m_view->setProperty("contentY", contentY);
}

} // namespace tessary::ui
