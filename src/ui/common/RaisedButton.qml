import QtQuick
import Tessary.Ui.Common
import QtQuick.Controls
import QtQuick.Controls.Material

// The raised button of both themes: as wide as it is given, 56 high, corner radius 4, primary
// with bold on-primary text; 80 % opaque while pressed, a 10 % black veil while hovered; a ring
// around it while it has the keyboard's focus.
Button {
    id: button

    readonly property Theme theme: Theme.current

    implicitHeight: Units.rowHeight
    font.bold: true
    font.capitalization: Font.MixedCase
    font.family: theme.textFamily
    Material.elevation: down ? 5 : 10
    focusPolicy: Qt.StrongFocus
    // Qt 6.4's buttons list the Press action of screen readers but do nothing on it.
    Accessible.onPressAction: if (button.enabled) button.clicked()

    FocusRing {
        shown: button.visualFocus
        inset: -3
    }

    contentItem: Text {
        text: button.text
        font: button.font
        color: button.theme.textOnPrimary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: Units.rowHeight
        radius: Units.radiusSmall
        color: button.theme.primary
        opacity: button.down ? 0.8 : (button.enabled ? 1 : 0.4)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "black"
            opacity: button.hovered && !button.down ? 0.1 : 0
        }
    }
}
