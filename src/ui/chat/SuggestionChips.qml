import QtQuick
import QtQuick.Controls
import Tessary.Ui.Common

// The suggested next inputs as a row of chips that scrolls sideways; tapping one sends it.
ListView {
    id: chips

    readonly property Theme theme: Theme.current
    signal chosen(string text)

    objectName: "suggestions"
    orientation: ListView.Horizontal
    spacing: Units.gap
    clip: true
    implicitHeight: Units.buttonHeight
    boundsBehavior: Flickable.StopAtBounds
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Suggestions")

    delegate: AbstractButton {
        id: chip
        required property string modelData
        required property int index
        objectName: "suggestion" + index
        width: Math.min(implicitWidth, 360)
        height: chips.height
        leftPadding: Units.gapMedium
        rightPadding: Units.gapMedium
        text: modelData
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: modelData
        Accessible.onPressAction: if (chip.enabled) chip.clicked()

        contentItem: Text {
            text: chip.text
            font.family: chips.theme.textFamily
            font.pixelSize: 13
            color: chips.theme.textOnSurface
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: Units.radius
            color: chip.down ? chips.theme.surfaceVariant : chips.theme.surface
            border.width: chip.visualFocus ? 2 : 1
            border.color: chip.visualFocus ? chips.theme.primary : chips.theme.outlineVariant
        }
        onClicked: chips.chosen(modelData)
    }
}
