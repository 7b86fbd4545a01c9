import QtQuick
import QtQuick.Layouts
import Tessary.Ui.Common

// A divider: one pixel thick, taking 40 of vertical space.
Item {
    id: divider

    readonly property Theme theme: Theme.current

    Layout.fillWidth: true
    implicitHeight: Units.buttonHeight
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        color: divider.theme.outlineVariant
    }
}
