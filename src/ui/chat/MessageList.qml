import QtQuick
import QtQuick.Controls
import Tessary.Ui.Common
import Tessary.Ui.Assets
import Tessary.Ui.Chat
import Tessary.Ui.TextEngines

// The selected conversation's messages, laid out from the bottom up (row 0 is the newest). The
// list stays with the newest message while the reader is there, keeps their place once they
// scroll up, and "Jump to latest" brings them back (ScrollFollower decides and does it).
Item {
    id: area

    readonly property Theme theme: Theme.current
    required property MessageListModel messages
    required property LinkOpener linkOpener
    required property Clipboard clipboard
    required property TextEngines engines
    // Shown under the newest message between sending and the reply's first words.
    property bool thinking: false

    // A code block's copy button put its code on the clipboard.
    signal codeCopied()
    // A bubble's edit or regeneration (see MessageBubble).
    signal resendRequested(string messageId, string text, int later)
    signal regenerateRequested()
    property bool actionsEnabled: true

    readonly property bool atNewest: list.atYEnd || list.count === 0

    function jumpToLatest() {
        follower.jumpToLatest();
    }

    // The message a search opened, marked until another one is.
    property string foundId: ""
    // Scrolls to the message with this id and marks it.
    function showMessage(id) {
        area.foundId = id;
        const row = area.messages.rowOfMessage(id);
        if (row < 0)
            return;
        // The list was just reset to the new conversation: laid out now, so the row can be
        // reached, and again while the bubbles around it draw their content and grow.
        // Held like a scroll by the reader, so the list stops following the newest message and
        // keeps this place once let go.
        follower.setScrolling(true);
        list.forceLayout();
        list.positionViewAtIndex(row, ListView.Center);
        area.placing = 3;
        placeAgain.restart();
    }
    property int placing: 0
    Timer {
        id: placeAgain
        interval: 60
        onTriggered: {
            const row = area.messages.rowOfMessage(area.foundId);
            if (row >= 0)
                list.positionViewAtIndex(row, ListView.Center);
            if (--area.placing > 0)
                placeAgain.restart();
            else
                follower.setScrolling(false);
        }
    }

    ScrollFollower {
        id: follower
        view: list
    }

    ListView {
        id: list
        objectName: "messageList"
        anchors.fill: parent
        visible: area.messages.hasConversation
        model: area.messages
        verticalLayoutDirection: ListView.BottomToTop
        // Rows keep their own room (a call's result row takes none).
        spacing: 0
        clip: true
        topMargin: Units.gapMedium
        bottomMargin: Units.gapMedium
        boundsBehavior: Flickable.StopAtBounds
        // The view's own key handling would steal the input's arrows; the wheel and the
        // scroll bar move it.
        keyNavigationEnabled: false
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Messages")

        // The newest row's place: "thinking" stands below the newest message.
        header: Item {
            width: ListView.view ? ListView.view.width : 0
            height: area.thinking ? thinkingRow.height + 6 : 0
            ThinkingIndicator {
                id: thinkingRow
                objectName: "thinking"
                x: Units.gapMedium
                visible: area.thinking
            }
        }

        delegate: MessageBubble {
            width: ListView.view.width
            linkOpener: area.linkOpener
            clipboard: area.clipboard
            engines: area.engines
            actionsEnabled: area.actionsEnabled
            found: messageId.length > 0 && messageId === area.foundId
            onCodeCopied: area.codeCopied()
            onResendRequested: (messageId, text, later) => area.resendRequested(messageId, text, later)
            onRegenerateRequested: area.regenerateRequested()
        }

        ScrollBar.vertical: ScrollBar {
            onPressedChanged: follower.setScrolling(pressed)
        }
    }

    RoundButton {
        id: jump
        objectName: "jumpToLatest"
        visible: list.visible && !area.atNewest && !follower.following
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Units.gapMedium
        padding: 10
        contentItem: Text {
            text: Icons.arrowDown
            font.family: area.theme.iconFamily
            font.pixelSize: Units.textHeadline
            color: area.theme.textOnPrimary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitWidth: Units.buttonHeight
            implicitHeight: Units.buttonHeight
            radius: width / 2
            color: jump.down ? Qt.darker(area.theme.primary, 1.2) : area.theme.primary
            border.width: jump.visualFocus ? 3 : 0
            border.color: area.theme.textOnSurface
        }
        Accessible.name: qsTr("Jump to latest")
        Accessible.onPressAction: if (jump.enabled) jump.clicked()
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Jump to latest")
        ToolTip.delay: 600
        onClicked: area.jumpToLatest()
    }
}
