import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tessary.Ui.Common

// What the start-up had to set aside (a damaged data file, a moved store), told once.
Dialog {
    id: notice

    required property string message
    readonly property Theme theme: Theme.current

    objectName: "startupNotice"
    title: qsTr("Saved data")
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent.width - 48, 520)
    padding: Units.gapHuge
    standardButtons: Dialog.Ok

    Material.background: notice.theme.surface
    Material.foreground: notice.theme.textOnSurface
    Material.accent: notice.theme.primary
    Overlay.modal: Rectangle { color: notice.theme.scrim }
    font.family: notice.theme.textFamily

    Label {
        width: notice.availableWidth
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: notice.message
        color: notice.theme.textOnSurface
        Accessible.name: notice.message
    }
    Component.onCompleted: open()
}
