import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Assets
import Tessary.Ui.Chat

// The conversation list: a heading, "Create New Conversation", a divider, the conversations
// newest first, and the hint how to delete one. It stays open after a selection.
Drawer {
    id: drawer

    readonly property Theme theme: Theme.current
    required property ConversationListModel conversations

    edge: Qt.LeftEdge
    // Opened by its button and closed by a tap outside or Esc. It is not interactive, as a drag
    // inside it belongs to the rows, which are swiped away to delete them; a non-interactive
    // drawer ignores Esc and taps outside by itself, so Esc is handled here and the page under
    // it (not blocked: the drawer is not modal) closes it on a tap.
    interactive: false
    modal: false
    dim: true
    Overlay.modeless: Rectangle { color: drawer.theme.scrim }
    focus: true
    width: Math.min(340, Math.round(parent ? parent.width * 0.8 : 340))
    height: parent ? parent.height : 0
    background: Rectangle { color: drawer.theme.surface }

    ColumnLayout {
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: drawer.close()
        anchors.topMargin: Units.gapLarge
        anchors.bottomMargin: Units.gapMedium
        spacing: 0

        Label {
            Layout.leftMargin: Units.gapLarge
            Layout.rightMargin: Units.gapLarge
            text: "Conversations"
            font.family: drawer.theme.textFamily
            font.pixelSize: Units.textHeadline
            font.bold: true
            color: drawer.theme.textOnSurface
            Accessible.role: Accessible.Heading
        }

        Button {
            id: create
            objectName: "createConversation"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapMedium
            Layout.rightMargin: Units.gapMedium
            Layout.topMargin: Units.gapMedium
            flat: true
            focusPolicy: Qt.StrongFocus
            Accessible.name: "Create New Conversation"
            contentItem: RowLayout {
                spacing: 10
                Text {
                    text: Icons.plus
                    font.family: drawer.theme.iconFamily
                    font.pixelSize: Units.textTitle
                    color: drawer.theme.primary
                }
                Label {
                    Layout.fillWidth: true
                    text: "Create New Conversation"
                    font.family: drawer.theme.textFamily
                    font.bold: true
                    color: drawer.theme.primary
                    elide: Text.ElideRight
                }
            }
            onClicked: drawer.conversations.createNew()
        }

        Divider {
        }

        ListView {
            id: list
            objectName: "conversationList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: drawer.conversations
            boundsBehavior: Flickable.StopAtBounds
            Accessible.role: Accessible.List
            Accessible.name: "Conversations"
            ScrollBar.vertical: ScrollBar {}

            delegate: ConversationRow {
                width: ListView.view.width
                onSelectRequested: row => drawer.conversations.select(row)
                onDeleteRequested: row => drawer.conversations.remove(row)
            }
            // A deleted row has already slid out; the gap it leaves closes.
            displaced: Transition {
                NumberAnimation { property: "y"; duration: 300; easing.type: Easing.OutCubic }
            }
        }

        Label {
            Layout.fillWidth: true
            Layout.topMargin: Units.gap
            horizontalAlignment: Text.AlignHCenter
            text: "Swipe left to delete conversation"
            font.family: drawer.theme.textFamily
            font.pixelSize: Units.textSmall
            color: drawer.theme.textOnSurfaceVariant
            wrapMode: Text.Wrap
        }
    }
}
