#pragma once

// What assistive technology sees of a window's item, read through Qt's accessibility
// interface (the one the AT-SPI bridge serves), for tests.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QObject>
#include <QString>

namespace tessary::test {

// The item's accessible name; empty when it has no accessible interface.
inline QString accessibleName(QObject *item)
{
    QAccessibleInterface *interface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return interface ? interface->text(QAccessible::Name) : QString();
}

// Triggers the item's Press action as a screen reader would; false when it offers none.
inline bool pressAccessibleAction(QObject *item)
{
    QAccessibleInterface *interface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    QAccessibleActionInterface *actions = interface ? interface->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

} // namespace tessary::test
