import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common
import Tessary.Ui.Settings

// The libraries built into the program, each with its licence text (shown on a tap).
Page {
    id: page

    readonly property Theme theme: Theme.current
    required property LicenseListModel licenses

    signal backRequested()

    title: "Licenses"
    background: Rectangle { color: page.theme.background }

    header: ToolBar {
        background: Rectangle { color: page.theme.appBar }
        RowLayout {
            anchors.fill: parent
            IconButton {
                objectName: "licenseBackButton"
                glyph: Icons.arrowLeft
                name: "Back"
                onClicked: page.backRequested()
            }
            Label {
                Layout.fillWidth: true
                text: "Licenses"
                font.bold: true
                font.pixelSize: Units.textTitle
                color: page.theme.textOnSurface
            }
        }
    }

    ListView {
        id: list
        objectName: "licenseList"
        anchors.fill: parent
        clip: true
        model: page.licenses
        ScrollBar.vertical: ScrollBar {}
        delegate: ColumnLayout {
            id: entry
            objectName: "licenseEntry"
            required property string name
            required property string version
            required property string license
            required property string text
            property bool expanded: false
            width: list.width
            spacing: 0
            ItemDelegate {
                objectName: "licenseHeader"
                Layout.fillWidth: true
                text: entry.name
                Accessible.name: entry.name + ", " + entry.license
                onClicked: entry.expanded = !entry.expanded
                contentItem: ColumnLayout {
                    spacing: Units.gapTiny
                    Label {
                        Layout.fillWidth: true
                        text: entry.version.length > 0 ? entry.name + " " + entry.version : entry.name
                        font.bold: true
                        color: page.theme.textOnSurface
                    }
                    Label {
                        Layout.fillWidth: true
                        text: entry.license
                        font.pixelSize: Units.textSmall
                        color: page.theme.textOnSurfaceVariant
                    }
                }
            }
            TextEdit {
                objectName: "licenseText"
                Layout.fillWidth: true
                visible: entry.expanded
                leftPadding: Units.gapHuge
                rightPadding: Units.gapHuge
                bottomPadding: Units.gapLarge
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: entry.expanded ? entry.text : ""
                color: page.theme.textOnSurfaceVariant
                font.family: page.theme.codeFamily
                font.pixelSize: Units.textSmall
            }
        }
    }
}
