import QtQuick
import QtQuick.Controls
import Tessary.Ui.Common
import Tessary.Ui.Assets
import Tessary.Ui.Chat

// The selected conversation's messages, laid out from the bottom up (row 0 is the newest), so
// a streaming reply stays in view by itself. A reader who scrolled up stays where they are,
// and "Jump to latest" brings them back.
Item {
    id: area

    required property Theme theme
    required property MessageListModel messages

    readonly property bool atNewest: list.atYEnd || list.count === 0

    function jumpToLatest() {
        list.positionViewAtBeginning();
    }

    ListView {
        id: list
        objectName: "messageList"
        anchors.fill: parent
        visible: area.messages.hasConversation
        model: area.messages
        verticalLayoutDirection: ListView.BottomToTop
        spacing: 6
        clip: true
        topMargin: 12
        bottomMargin: 12
        boundsBehavior: Flickable.StopAtBounds
        // The view's own key handling would steal the input's arrows; the wheel and the
        // scroll bar move it.
        keyNavigationEnabled: false
        Accessible.role: Accessible.List
        Accessible.name: "Messages"

        delegate: MessageBubble {
            width: ListView.view.width
            theme: area.theme
        }

        ScrollBar.vertical: ScrollBar {}
    }

    RoundButton {
        id: jump
        objectName: "jumpToLatest"
        visible: list.visible && !area.atNewest
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        padding: 10
        contentItem: Text {
            text: Icons.arrowDown
            font.family: area.theme.iconFamily
            font.pixelSize: 20
            color: area.theme.textOnPrimary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitWidth: 40
            implicitHeight: 40
            radius: width / 2
            color: jump.down ? Qt.darker(area.theme.primary, 1.2) : area.theme.primary
        }
        Accessible.name: "Jump to latest"
        ToolTip.visible: hovered
        ToolTip.text: "Jump to latest"
        ToolTip.delay: 600
        onClicked: area.jumpToLatest()
    }
}
