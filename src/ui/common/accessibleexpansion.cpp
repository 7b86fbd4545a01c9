/*
 * Gives a chosen QQuickItem an accessible interface that reads as an expandable button. Setting a
 * target stores a pointer to the AccessibleExpansion in a dynamic property of the item and drops
 * the interface cached for it. When Qt next needs one, the factory finds that property and builds
 * an ExpandableInterface, which reads its texts and state live from the expansion. Changes of name
 * and expanded state go out as accessibility events, and a Press action comes back as the
 * pressed() signal.
 */
#include "accessibleexpansion.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickWindow>

namespace tessary::ui {

namespace {

const char *const ExpansionProperty = "_tessaryAccessibleExpansion";

// The control as assistive technology reads it: a button that expands, with no children of its
// own (its label is part of its name).
class ExpandableInterface : public QAccessibleObject, public QAccessibleActionInterface
{
public:
    ExpandableInterface(QQuickItem *item, AccessibleExpansion *expansion)
        : QAccessibleObject(item)
        , m_item(item)
        , m_expansion(expansion)
    {
    }

    // Qt caches interfaces, so this one can outlast the item or the expansion; the QPointers turn
    // null then and the methods fall back to empty answers.
    bool isValid() const override { return m_item && m_expansion; }
    QWindow *window() const override { return m_item ? m_item->window() : nullptr; }

    QAccessibleInterface *parent() const override
    {
        if (!m_item)
            return nullptr;
        // Items without an interface of their own are skipped, so the parent is the nearest
        // ancestor that has one, or else the window.
        for (QQuickItem *up = m_item->parentItem(); up; up = up->parentItem())
            if (QAccessibleInterface *found = QAccessible::queryAccessibleInterface(up))
                return found;
        return QAccessible::queryAccessibleInterface(m_item->window());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (!m_expansion)
            return {};
        if (t == QAccessible::Name)
            return m_expansion->name();
        if (t == QAccessible::Description)
            return m_expansion->description();
        return {};
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid())
            return state;
        state.focusable = true;
        state.focused = m_item->hasActiveFocus();
        state.expandable = true;
        // Both flags come from one bool, so exactly one is set: expanded gives expanded = 1 and
        // collapsed = 0.
        state.expanded = m_expansion->isExpanded();
        state.collapsed = !m_expansion->isExpanded();
        state.disabled = !m_item->isEnabled();
        state.invisible = !m_item->isVisible();
        return state;
    }
    QRect rect() const override
    {
        if (!m_item || !m_item->window())
            return {};
        // Mapping the whole rectangle, not just its corner, keeps the size right when an ancestor
        // is scaled.
        const QRectF scene = m_item->mapRectToScene(QRectF(0, 0, m_item->width(), m_item->height()));
        return QRect(m_item->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString &action) override
    {
        if (!isValid() || !m_item->isEnabled())
            return;
        // Press only emits the signal; the reported state stays as it is until the owner sets
        // `expanded`.
        if (action == pressAction())
            Q_EMIT m_expansion->pressed();
        else if (action == setFocusAction())
            m_item->forceActiveFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<QQuickItem> m_item;
    QPointer<AccessibleExpansion> m_expansion;
};

// Returning null lets Qt ask the next factory, so items without an expansion keep their usual
// interface.
QAccessibleInterface *expansionFactory(const QString &, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    AccessibleExpansion *expansion = item ? AccessibleExpansion::of(item) : nullptr;
    return expansion ? new ExpandableInterface(item, expansion) : nullptr;
}

} // namespace

AccessibleExpansion::AccessibleExpansion(QObject *parent)
    : QObject(parent)
{
    // Installed after Qt Quick's own factory (whose module is loaded by now), so it is asked first.
    static const bool installed = (QAccessible::installFactory(&expansionFactory), true);
    Q_UNUSED(installed);
}

AccessibleExpansion::~AccessibleExpansion()
{
    // The property goes first: the query in forgetInterface() could otherwise build a new
    // interface around this object while it is being destroyed.
    if (m_target)
        m_target->setProperty(ExpansionProperty, QVariant());
    forgetInterface();
}

AccessibleExpansion *AccessibleExpansion::of(QObject *item)
{
    return item ? item->property(ExpansionProperty).value<AccessibleExpansion *>() : nullptr;
}

void AccessibleExpansion::forgetInterface()
{
    // An interface made before (Qt Quick's, or one of ours for an old target) is made again.
    if (m_target)
        if (const QAccessible::Id id = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(m_target)))
            QAccessible::deleteAccessibleInterface(id);
}

void AccessibleExpansion::setTarget(QQuickItem *target)
{
    if (target == m_target)
        return;
    if (m_target) {
        // Must run while m_target is still the old item, since forgetInterface() works on
        // m_target.
        forgetInterface();
        m_target->setProperty(ExpansionProperty, QVariant());
    }
    m_target = target;
    if (m_target) {
        m_target->setProperty(ExpansionProperty, QVariant::fromValue(this));
        forgetInterface();
    }
    Q_EMIT targetChanged();
}

void AccessibleExpansion::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    if (m_target && QAccessible::isActive()) {
        QAccessibleEvent event(m_target, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    Q_EMIT nameChanged();
}

void AccessibleExpansion::setDescription(const QString &description)
{
    if (description == m_description)
        return;
    m_description = description;
    Q_EMIT descriptionChanged();
}

void AccessibleExpansion::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    if (m_target && QAccessible::isActive()) {
        // The event carries which flags changed, not their new values; those are read through
        // state(), so m_expanded is assigned before.
        QAccessible::State changed;
        changed.expanded = true;
        changed.collapsed = true;
        QAccessibleStateChangeEvent event(m_target, changed);
        QAccessible::updateAccessibility(&event);
    }
    Q_EMIT expandedChanged();
}

} // namespace tessary::ui
