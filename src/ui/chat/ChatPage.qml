import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Assets
import Tessary.Ui.Chat
import Tessary.Ui.TextEngines

// The chat screen: the application bar, the selected conversation's messages, the suggested
// next inputs and the input row, with the conversation drawer. Everything shown comes from the
// session; every action is one of its methods.
Page {
    id: page

    required property Theme theme
    required property ChatSession session
    required property LinkOpener linkOpener
    required property Clipboard clipboard
    required property TextEngines engines

    signal settingsRequested()

    // Esc closes what is open over the page first.
    function closeOverlays() {
        if (toolsMenu.opened) {
            toolsMenu.close();
            return true;
        }
        if (drawer.opened) {
            drawer.close();
            return true;
        }
        return false;
    }

    // Sends `text` (the input's, or a suggestion's): nothing happens for blank text or without
    // a model, and the input keeps what was typed.
    function sendText(text, fromInput) {
        if (!page.session.send(text))
            return;
        if (fromInput)
            input.clear();
        messageList.jumpToLatest();
        input.focusField();
    }

    background: Rectangle { color: page.theme.background }

    header: ToolBar {
        background: Rectangle { color: page.theme.appBar }
        RowLayout {
            anchors.fill: parent
            spacing: 0
            IconButton {
                objectName: "openConversations"
                theme: page.theme
                glyph: Icons.menu
                name: "Open conversations"
                onClicked: drawer.open()
            }
            Label {
                Layout.fillWidth: true
                leftPadding: 8
                text: "Tessary"
                font.bold: true
                font.pixelSize: 20
                color: page.theme.textOnSurface
                Accessible.role: Accessible.Heading
            }
            IconButton {
                objectName: "toolsButton"
                visible: page.session.toolMenu.length > 0
                theme: page.theme
                glyph: Icons.wrench
                name: "Tools"
                onClicked: toolsMenu.open()
                ToolsMenu {
                    id: toolsMenu
                    objectName: "toolsMenu"
                    y: parent.height
                    x: parent.width - width
                    theme: page.theme
                    entries: page.session.toolMenu
                }
            }
            IconButton {
                objectName: "settingsButton"
                theme: page.theme
                glyph: Icons.settings
                name: "Settings"
                onClicked: page.settingsRequested()
            }
        }
    }

    // Beside the open drawer, over the whole page and its bar: a tap closes the drawer.
    MouseArea {
        parent: page
        anchors.fill: parent
        z: 1000
        visible: drawer.visible
        onPressed: drawer.close()
    }

    ConversationDrawer {
        id: drawer
        objectName: "conversationDrawer"
        theme: page.theme
        conversations: page.session.conversations
        // However it was closed, typing goes on in the input.
        onClosed: input.focusField()
    }

    SnackBar {
        id: snackBar
        objectName: "chatSnackBar"
        theme: page.theme
    }

    Label {
        objectName: "configurationHint"
        anchors.centerIn: parent
        visible: !page.session.hasClient
        text: "Please complete the configuration."
        font.family: page.theme.textFamily
        color: page.theme.textOnSurface
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 12
        spacing: 8
        visible: page.session.hasClient

        MessageList {
            id: messageList
            Layout.fillWidth: true
            Layout.fillHeight: true
            theme: page.theme
            messages: page.session.messages
            linkOpener: page.linkOpener
            clipboard: page.clipboard
            engines: page.engines
            onCodeCopied: snackBar.show(qsTr("Code copied to clipboard"), false)
        }

        SuggestionChips {
            Layout.fillWidth: true
            visible: count > 0
            theme: page.theme
            model: page.session.suggestions
            onChosen: text => page.sendText(text, false)
        }

        ChatInput {
            id: input
            Layout.fillWidth: true
            theme: page.theme
            sending: page.session.sending
            onSubmitted: text => page.sendText(text, true)
            onStopRequested: page.session.stop()
        }
    }

    Connections {
        target: page.session
        function onHasClientChanged() {
            if (page.session.hasClient)
                input.focusField();
        }
    }

    Component.onCompleted: input.focusField()
    StackView.onActivated: input.focusField()
    Component.onDestruction: snackBar.clear()
}
