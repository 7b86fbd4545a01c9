import QtQuick
import QtQuick.Layouts
import Tessary.Ui.Common

// A divider: one pixel thick, taking 40 of vertical space.
Item {
    id: divider

    required property Theme theme

    Layout.fillWidth: true
    implicitHeight: 40
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        color: divider.theme.outlineVariant
    }
}
