import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Assets

// One conversation of the drawer. Tapping selects it. Its delete button (shown under the
// pointer and with the keyboard focus), the Delete key or a swipe to either side ask to delete
// it; the drawer asks the user, and slides the row back when they keep it. Its menu (the button
// beside it, or a right click) renames, pins and exports it; a pinned row shows a pin.
SwipeDelegate {
    id: row

    readonly property Theme theme: Theme.current
    required property int index
    required property string title
    required property bool selected
    required property string key
    required property bool pinned

    readonly property string shownTitle: title.length > 0 ? title : qsTr("New Conversation")

    signal selectRequested(int row)
    signal deleteRequested(int row, Item item)
    signal renameRequested(int row, string title)
    signal pinRequested(int row, bool pinned)
    signal exportRequested(int row)

    objectName: "conversation-" + key
    text: shownTitle
    highlighted: selected
    focusPolicy: Qt.StrongFocus
    Accessible.name: shownTitle
    Accessible.role: Accessible.ListItem
    Accessible.onPressAction: if (row.enabled) row.clicked()

    function askToDelete() {
        row.deleteRequested(row.index, row);
    }
    // The user kept it: back in place.
    function keep() {
        swipe.close();
    }

    contentItem: RowLayout {
        spacing: Units.gap
        Text {
            objectName: "pinnedMark"
            visible: row.pinned
            text: Icons.pin
            font.family: row.theme.iconFamily
            font.pixelSize: Units.textSmall
            color: row.theme.primary
            Accessible.ignored: true
        }
        Label {
            Layout.fillWidth: true
            text: row.shownTitle
            elide: Text.ElideRight
            font.family: row.theme.textFamily
            font.bold: row.selected
            color: row.selected ? row.theme.primary : row.theme.textOnSurface
        }
        ToolButton {
            id: menuButton
            objectName: "rowMenuButton"
            opacity: row.hovered || row.activeFocus || activeFocus || rowMenu.opened ? 1 : 0
            focusPolicy: Qt.TabFocus
            implicitWidth: 32
            implicitHeight: 32
            padding: 0
            contentItem: Text {
                text: Icons.ellipsisVertical
                font.family: row.theme.iconFamily
                font.pixelSize: 16
                color: row.theme.textOnSurfaceVariant
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            FocusRing { shown: menuButton.visualFocus }
            Accessible.name: qsTr("Actions for %1").arg(row.shownTitle)
            Accessible.role: Accessible.ButtonMenu
            Accessible.onPressAction: if (menuButton.enabled) menuButton.clicked()
            onClicked: rowMenu.popup(menuButton, 0, menuButton.height)
        }
        ToolButton {
            id: deleteButton
            objectName: "deleteButton"
            opacity: row.hovered || row.activeFocus || activeFocus ? 1 : 0
            focusPolicy: Qt.TabFocus
            implicitWidth: 32
            implicitHeight: 32
            padding: 0
            contentItem: Text {
                text: Icons.trash2
                font.family: row.theme.iconFamily
                font.pixelSize: 16
                color: row.theme.textOnSurfaceVariant
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            FocusRing { shown: deleteButton.visualFocus }
            Accessible.name: qsTr("Delete conversation %1").arg(row.shownTitle)
            Accessible.onPressAction: if (deleteButton.enabled) deleteButton.clicked()
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Delete conversation")
            ToolTip.delay: 600
            onClicked: row.askToDelete()
        }
    }

    function openMenu() {
        rowMenu.popup(menuButton, 0, menuButton.height);
    }

    Menu {
        id: rowMenu
        objectName: "rowMenu"
        MenuItem {
            objectName: "renameAction"
            text: qsTr("Rename")
            Accessible.name: text
            onTriggered: row.renameRequested(row.index, row.title)
        }
        MenuItem {
            objectName: "pinAction"
            text: row.pinned ? qsTr("Unpin") : qsTr("Pin")
            Accessible.name: text
            onTriggered: row.pinRequested(row.index, !row.pinned)
        }
        MenuItem {
            objectName: "exportAction"
            text: qsTr("Export…")
            Accessible.name: text
            onTriggered: row.exportRequested(row.index)
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: row.openMenu()
    }

    background: Rectangle {
        color: row.selected ? Qt.rgba(row.theme.primary.r, row.theme.primary.g, row.theme.primary.b, 0.12)
             : row.down || row.hovered ? row.theme.surfaceVariant : row.theme.surface
        border.width: row.visualFocus ? 2 : 0
        border.color: row.theme.primary
    }

    // What shows under the row as it slides away, either way.
    Component {
        id: underlay
        Rectangle {
            width: row.width
            height: row.height
            color: row.theme.error
            Text {
                anchors.verticalCenter: parent.verticalCenter
                x: Units.gapLarge
                text: Icons.trash2
                font.family: row.theme.iconFamily
                font.pixelSize: Units.iconSmall
                color: row.theme.textOnError
            }
        }
    }
    swipe.left: underlay
    swipe.right: underlay
    swipe.transition: Transition {
        NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
    }
    swipe.onCompleted: row.askToDelete()

    onClicked: row.selectRequested(row.index)
    Keys.onDeletePressed: row.askToDelete()
    Keys.onMenuPressed: row.openMenu()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_F2) {
            row.renameRequested(row.index, row.title);
            event.accepted = true;
        }
    }
}
