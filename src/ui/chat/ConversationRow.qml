import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Assets

// One conversation of the drawer. Tapping selects it. Its delete button (shown under the
// pointer and with the keyboard focus), the Delete key or a swipe to either side ask to delete
// it; the drawer asks the user, and slides the row back when they keep it.
SwipeDelegate {
    id: row

    readonly property Theme theme: Theme.current
    required property int index
    required property string title
    required property bool selected
    required property string key

    readonly property string shownTitle: title.length > 0 ? title : "New Conversation"

    signal selectRequested(int row)
    signal deleteRequested(int row, Item item)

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
        Label {
            Layout.fillWidth: true
            text: row.shownTitle
            elide: Text.ElideRight
            font.family: row.theme.textFamily
            font.bold: row.selected
            color: row.selected ? row.theme.primary : row.theme.textOnSurface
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
            Accessible.name: "Delete conversation " + row.shownTitle
            Accessible.onPressAction: if (deleteButton.enabled) deleteButton.clicked()
            ToolTip.visible: hovered
            ToolTip.text: "Delete conversation"
            ToolTip.delay: 600
            onClicked: row.askToDelete()
        }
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
}
