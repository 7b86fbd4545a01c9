import QtQuick
import Tessary.Ui.Common

// A clearly visible ring around a control while it has the keyboard's focus: the style's own
// halo is too faint to find. Put it inside the control and bind `shown` to its visualFocus.
Rectangle {
    readonly property Theme theme: Theme.current
    required property bool shown
    // Negative to draw the ring around a filled control rather than on it.
    property real inset: 1

    anchors.fill: parent
    anchors.margins: inset
    radius: Units.radius - Units.gapTiny
    color: "transparent"
    border.width: 2
    border.color: theme.focusRing
    visible: shown
    z: 10
}
