import QtQuick
import QtQuick.Controls
import Tessary.Ui.Common

// A modal sheet rising from the bottom of the window over the dimmed screen. Its body is built
// anew on each opening and scrolls; tapping outside, dragging it down or Escape closes it. The
// keyboard's focus moves into it as it opens, stays inside while it is open (Tab cycles its
// controls) and goes back to where it was when it closes.
Drawer {
    id: sheet

    readonly property Theme theme: Theme.current
    property Component body
    // What screen readers call the sheet.
    property string title: ""
    // Had the focus before the sheet opened.
    property Item returnFocusTo: null

    edge: Qt.BottomEdge
    modal: true
    focus: true
    // Dragged closed, never dragged open from the window's edge.
    interactive: opened
    // The drawer spans the window so that its dimmer does; the panel stays at most 720 wide.
    readonly property real panelWidth: parent ? Math.min(parent.width, 720) : 480
    width: parent ? parent.width : 480
    leftPadding: (width - panelWidth) / 2
    rightPadding: (width - panelWidth) / 2
    height: parent ? Math.min(loader.implicitHeight + topPadding + bottomPadding, parent.height * 0.85) : 400
    topPadding: Units.gapMedium
    bottomPadding: Units.gapLarge

    onAboutToShow: returnFocusTo = sheet.contentItem.Window.activeFocusItem
    // The first control of the body takes the focus.
    onOpened: {
        const first = loader.nextItemInFocusChain(true)
        if (first)
            first.forceActiveFocus(Qt.TabFocusReason)
    }
    onClosed: {
        if (returnFocusTo)
            returnFocusTo.forceActiveFocus(Qt.TabFocusReason)
        returnFocusTo = null
    }

    // The window beneath darkens in both schemes (the style's own dimmer lightens a dark one).
    Overlay.modal: Rectangle { color: sheet.theme.scrim }

    background: Item {
        Rectangle {
            width: sheet.panelWidth
            height: parent.height
            x: (parent.width - width) / 2
            color: sheet.theme.surface
            radius: Units.radiusLarge
            // Square bottom corners: the sheet stands on the window's edge.
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: parent.radius
                color: parent.color
            }
        }
    }

    contentItem: ScrollView {
        id: scroll
        contentWidth: availableWidth
        clip: true
        focus: true
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.title
        Loader {
            id: loader
            width: scroll.availableWidth
            active: sheet.visible
            focus: true
            sourceComponent: sheet.body
        }
    }
}
