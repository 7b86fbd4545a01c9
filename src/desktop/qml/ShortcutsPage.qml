import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common

// The keyboard shortcuts of the window, one row each: the keys and what they do.
Page {
    id: page

    readonly property Theme theme: Theme.current
    // [{ keys, action }], in the order shown.
    required property var shortcuts

    signal backRequested()

    title: qsTr("Keyboard shortcuts")
    background: Rectangle { color: page.theme.background }

    header: ToolBar {
        background: Rectangle { color: page.theme.appBar }
        RowLayout {
            anchors.fill: parent
            IconButton {
                objectName: "shortcutsBackButton"
                glyph: Icons.arrowLeft
                name: qsTr("Back")
                focus: true
                onClicked: page.backRequested()
            }
            Label {
                Layout.fillWidth: true
                text: page.title
                font.bold: true
                font.pixelSize: Units.textTitle
                color: page.theme.textOnSurface
                Accessible.role: Accessible.Heading
            }
        }
    }

    ListView {
        id: list
        objectName: "shortcutList"
        anchors.fill: parent
        anchors.margins: Units.gapLarge
        clip: true
        model: page.shortcuts
        ScrollBar.vertical: ScrollBar {}
        delegate: RowLayout {
            id: row
            required property var modelData
            width: list.width
            spacing: Units.gapLarge
            Accessible.role: Accessible.StaticText
            Accessible.name: row.modelData.keys + ": " + row.modelData.action
            Label {
                Layout.preferredWidth: Math.max(implicitWidth, list.width / 4)
                Layout.topMargin: Units.gap
                Layout.bottomMargin: Units.gap
                text: row.modelData.keys
                textFormat: Text.PlainText
                font.family: page.theme.codeFamily
                font.pixelSize: Units.textBody
                color: page.theme.primary
            }
            Label {
                Layout.fillWidth: true
                text: row.modelData.action
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Units.textBody
                color: page.theme.textOnSurface
            }
        }
    }
}
