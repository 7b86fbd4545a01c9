import QtQuick
import Tessary.Ui.Rendering

// A thematic break: a thin line across.
Item {
    id: block
    objectName: "ruleBlock"

    required property BlockContext context
    required property int indent

    readonly property real naturalWidth: x

    x: indent * 40
    implicitHeight: 17

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        color: block.context.theme.outlineVariant
    }
}
