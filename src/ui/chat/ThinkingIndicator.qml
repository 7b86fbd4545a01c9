import QtQuick
import QtQuick.Controls
import Tessary.Ui.Common
import Tessary.Ui.Assets

// "Thinking" with a turning circle: a reply was asked for and its first words have not come.
Row {
    id: indicator

    readonly property Theme theme: Theme.current

    spacing: Units.gap
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Thinking")

    Text {
        id: spinner
        text: Icons.loaderCircle
        font.family: indicator.theme.iconFamily
        font.pixelSize: Units.iconSmall
        color: indicator.theme.primary
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true
        RotationAnimator on rotation {
            running: indicator.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
    Label {
        text: qsTr("Thinking…")
        font.family: indicator.theme.textFamily
        font.pixelSize: Units.textSmall
        font.italic: true
        color: indicator.theme.textOnSurfaceVariant
        anchors.verticalCenter: parent.verticalCenter
    }
}
