import QtQuick

// An invisible stop at one end of a panel's Tab order: the focus arriving here is sent round to
// the panel's other end (`reached`), so Tab and Shift+Tab never leave the panel.
Item {
    id: guard

    signal reached()

    width: 0
    height: 0
    activeFocusOnTab: true
    Accessible.ignored: true
    onActiveFocusChanged: {
        if (activeFocus)
            guard.reached();
    }
}
