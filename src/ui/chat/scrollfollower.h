#pragma once

// ScrollFollower: keeps a message list (a ListView laid out from the bottom up, newest row 0)
// with its newest message while the reader is there, and keeps the reader's place once they
// scrolled up. What to do is ScrollFollow's decision; this object watches the view and does it.
// It acts after the window has laid the list out for the next frame (moving the view while
// the list lays itself out re-enters that layout).

#include "scrollfollow.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QAbstractItemModel;
class QQuickWindow;

namespace tessary::ui {

class ScrollFollower : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The ListView to follow.
    Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(bool following READ following NOTIFY followingChanged)

public:
    explicit ScrollFollower(QObject *parent = nullptr);

    QQuickItem *view() const { return m_view; }
    void setView(QQuickItem *view);
    bool following() const { return m_follow.following(); }

    // Back to the newest message, following it again.
    Q_INVOKABLE void jumpToLatest();
    // The reader holds a control that scrolls the view (the scroll bar) or let it go.
    Q_INVOKABLE void setScrolling(bool scrolling);

Q_SIGNALS:
    void viewChanged();
    void followingChanged();

private Q_SLOTS:
    // Connected by name: the list's own class is not public API.
    void onLayoutChanged();
    void onMovingChanged();
    void onModelChanged();
    void onModelReset();

private:
    void watchWindow();
    void watchModel();
    void afterLayout();
    void apply(ScrollFollow::Action action);
    void toEnd();
    void rememberPlace();
    void keepPlace();
    bool atEnd() const;
    qreal number(const char *property) const;
    // Runs a change of the decision and says when following changed with it.
    template <typename Change> auto decide(Change change);

    QPointer<QQuickItem> m_view;
    QPointer<QQuickWindow> m_window;
    QPointer<QAbstractItemModel> m_model;
    QMetaObject::Connection m_frame;
    QMetaObject::Connection m_readItemMoved;
    ScrollFollow m_follow;
    bool m_layoutChanged = false;
    bool m_moving = false; // the view's own flick, drag or wheel
    bool m_held = false; // the scroll bar
    // The message under the middle of the view and how far below the view's top it was.
    QPointer<QQuickItem> m_readItem;
    qreal m_readOffset = 0;
};

} // namespace tessary::ui
