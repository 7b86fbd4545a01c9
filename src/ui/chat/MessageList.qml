import QtQuick
import QtQuick.Controls
import Tessary.Ui.Common
import Tessary.Ui.Assets
import Tessary.Ui.Chat
import Tessary.Ui.TextEngines

// The selected conversation's messages, laid out from the bottom up (row 0 is the newest), so
// a streaming reply stays in view by itself. A reader who scrolled up stays where they are,
// and "Jump to latest" brings them back.
Item {
    id: area

    readonly property Theme theme: Theme.current
    required property MessageListModel messages
    required property LinkOpener linkOpener
    required property Clipboard clipboard
    required property TextEngines engines

    // A code block's copy button put its code on the clipboard.
    signal codeCopied()

    readonly property bool atNewest: list.atYEnd || list.count === 0
    // Whether the view stays at the newest message while it streams. It stops when the reader
    // scrolls away and starts again at the newest or with "Jump to latest".
    property bool following: true

    function jumpToLatest() {
        following = true;
        jumping = true;
        keepPlace();
    }
    // Set from a jump until the view is at the newest: the list places rows it had only
    // estimated as it reaches them, and moving on from there is not the reader scrolling away.
    property bool jumping: false

    // The message the reader looks at, and where it was on screen, while not following: the
    // view moves with it when messages below it are added or grow, so what is read stays put.
    property Item readItem: null
    property real readOffset: 0
    property bool adjusting: false

    function rememberPlace() {
        const centre = list.contentY + list.height / 2;
        readItem = list.itemAt(list.width / 2, centre) || list.itemAt(list.width / 2, centre + list.spacing);
        if (readItem)
            readOffset = readItem.y - list.contentY;
    }

    function placeChanging() {
        if (!following && !adjusting)
            rememberPlace();
    }

    // After the list's layout changed: back to the newest, or back to the reader's place.
    function keepPlace() {
        if (adjusting)
            return;
        adjusting = true;
        if (following) {
            if (!list.atYEnd) {
                // Brings the newest rows into being; it leaves out the bottom margin, hence
                // the end set right after.
                list.positionViewAtBeginning();
                list.contentY = list.originY + list.contentHeight + list.bottomMargin - list.height;
            }
            jumping = !list.atYEnd;
        } else if (readItem && readItem.y - list.contentY !== readOffset) {
            list.contentY = readItem.y - readOffset;
        }
        adjusting = false;
    }

    Connections {
        target: area.readItem
        function onYChanged() { keepPlaceLater.restart(); }
    }
    // The list lays itself out again only when the window is next polished, so when the model
    // says what changed, the rows still stand where the reader sees them.
    Connections {
        target: area.messages
        function onModelReset() { area.jumpToLatest(); }
        function onRowsInserted() { area.placeChanging(); }
        function onRowsRemoved() { area.placeChanging(); }
        function onDataChanged() { area.placeChanging(); }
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
        topMargin: Units.gapMedium
        bottomMargin: Units.gapMedium
        boundsBehavior: Flickable.StopAtBounds
        // The view's own key handling would steal the input's arrows; the wheel and the
        // scroll bar move it.
        keyNavigationEnabled: false
        Accessible.role: Accessible.List
        Accessible.name: "Messages"

        // Only the reader moves the view (the list's own layout changes originY, not contentY).
        onContentYChanged: {
            if (area.adjusting)
                return;
            if (area.jumping) {
                keepPlaceLater.restart();
                return;
            }
            area.following = atYEnd;
            if (!area.following)
                area.rememberPlace();
        }
        // Both change while the list lays itself out; moving the view from there re-enters that
        // layout, which Qt Quick does not survive (a crash in the list's polish, seen when a long
        // conversation is scrolled through). The place is kept right after the layout instead.
        onContentHeightChanged: keepPlaceLater.restart()
        onHeightChanged: area.keepPlace()

        delegate: MessageBubble {
            width: ListView.view.width
            linkOpener: area.linkOpener
            clipboard: area.clipboard
            engines: area.engines
            onCodeCopied: area.codeCopied()
        }

        ScrollBar.vertical: ScrollBar {}
    }

    // Once the list's layout or a jump's own scrolling has settled (several changes, one call).
    Timer {
        id: keepPlaceLater
        interval: 0
        onTriggered: area.keepPlace()
    }

    RoundButton {
        id: jump
        objectName: "jumpToLatest"
        visible: list.visible && !area.atNewest && !area.following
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
        }
        Accessible.name: "Jump to latest"
        ToolTip.visible: hovered
        ToolTip.text: "Jump to latest"
        ToolTip.delay: 600
        onClicked: area.jumpToLatest()
    }
}
