import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common

// The chat screen's place in the frame: its application bar with the way to the settings.
Page {
    id: page

    required property Theme theme
    signal settingsRequested()

    background: Rectangle { color: page.theme.background }

    header: ToolBar {
        background: Rectangle { color: page.theme.appBar }
        RowLayout {
            anchors.fill: parent
            Label {
                Layout.fillWidth: true
                leftPadding: 16
                text: "Tessary"
                font.bold: true
                color: page.theme.textOnSurface
            }
            IconButton {
                theme: page.theme
                glyph: Icons.settings
                name: "Settings"
                onClicked: page.settingsRequested()
            }
        }
    }

    Label {
        anchors.centerIn: parent
        text: "Start a conversation"
        opacity: 0.6
    }
}
