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

    title: qsTr("Licenses")
    background: Rectangle { color: page.theme.background }

    header: ToolBar {
        background: Rectangle { color: page.theme.appBar }
        RowLayout {
            anchors.fill: parent
            IconButton {
                objectName: "licenseBackButton"
                glyph: Icons.arrowLeft
                name: qsTr("Back")
                focus: true
                onClicked: page.backRequested()
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Licenses")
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
        // Tab goes from row to row rather than into the list as one stop.
        keyNavigationEnabled: false
        clip: true
        model: page.licenses
        ScrollBar.vertical: ScrollBar {}
        delegate: ColumnLayout {
            id: entry
            objectName: "licenseEntry"
            required property int index
            required property string name
            required property string version
            required property string license
            required property string text
            property bool expanded: false
            width: list.width
            spacing: 0
            ItemDelegate {
                id: licenseHeader
                objectName: "licenseHeader"
                Layout.fillWidth: true
                text: entry.name
                focusPolicy: Qt.StrongFocus
                AccessibleExpansion {
                    target: licenseHeader
                    name: entry.name + ", " + entry.license
                    expanded: entry.expanded
                    onPressed: entry.expanded = !entry.expanded
                }
                Keys.onReturnPressed: entry.expanded = !entry.expanded
                Keys.onEnterPressed: entry.expanded = !entry.expanded
                onClicked: entry.expanded = !entry.expanded
                // Tab moves through the list: the view follows the row with the focus.
                onActiveFocusChanged: if (activeFocus) list.positionViewAtIndex(entry.index, ListView.Contain)
                FocusRing {
                    shown: licenseHeader.visualFocus
                }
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
                color: page.theme.textOnSurface
                font.family: page.theme.codeFamily
                font.pixelSize: Units.textBody - 1
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("%1 licence text").arg(entry.name)
            }
        }
    }
}
