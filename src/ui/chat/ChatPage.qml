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

    readonly property Theme theme: Theme.current
    required property ChatSession session
    required property LinkOpener linkOpener
    required property Clipboard clipboard
    required property TextEngines engines

    // Settings asked for; `section` names the section to open ("" for none).
    signal settingsRequested(string section)

    Accessible.role: Accessible.Pane
    Accessible.name: "Chat"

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

    // Where typing goes: the input when a model is ready, otherwise the way to the settings.
    function focusStart() {
        if (page.session.hasClient)
            input.focusField();
        else
            configure.forceActiveFocus();
    }

    background: Rectangle { color: page.theme.background }

    header: ToolBar {
        background: Rectangle { color: page.theme.appBar }
        RowLayout {
            anchors.fill: parent
            spacing: 0
            IconButton {
                objectName: "openConversations"
                glyph: Icons.menu
                name: "Open conversations"
                onClicked: drawer.open()
            }
            Label {
                leftPadding: Units.gap
                text: "Tessary"
                font.bold: true
                font.pixelSize: Units.textHeadline
                color: page.theme.textOnSurface
                Accessible.role: Accessible.Heading
            }
            // Which model answers.
            Label {
                objectName: "modelName"
                Layout.fillWidth: true
                leftPadding: Units.gapMedium
                text: page.session.modelName
                visible: text.length > 0
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font.family: page.theme.textFamily
                font.pixelSize: Units.textSmall
                color: page.theme.textOnSurfaceVariant
                Accessible.name: "Model " + text
            }
            Item {
                Layout.fillWidth: true
                visible: !page.session.modelName.length
            }
            IconButton {
                id: toolsButton
                objectName: "toolsButton"
                visible: page.session.hasTools
                glyph: Icons.wrench
                name: "Tools"
                onClicked: toolsMenu.open()
                ToolsMenu {
                    id: toolsMenu
                    objectName: "toolsMenu"
                    y: parent.height
                    x: parent.width - width
                    entries: page.session.toolMenu
                }
            }
            IconButton {
                objectName: "settingsButton"
                glyph: Icons.settings
                name: "Settings"
                onClicked: page.settingsRequested("")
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
        conversations: page.session.conversations
        // However it was closed, typing goes on where it went before.
        onClosed: page.focusStart()
    }

    SnackBar {
        id: snackBar
        objectName: "chatSnackBar"
    }

    // Without a model: what to do, and the way there.
    ColumnLayout {
        anchors.centerIn: parent
        visible: !page.session.hasClient
        spacing: Units.gapLarge
        Label {
            objectName: "configurationHint"
            Layout.alignment: Qt.AlignHCenter
            text: "Please complete the configuration."
            font.family: page.theme.textFamily
            color: page.theme.textOnSurface
        }
        RaisedButton {
            id: configure
            objectName: "openLlmSettings"
            Layout.alignment: Qt.AlignHCenter
            text: "Add a model in Settings"
            Accessible.name: text
            onClicked: page.settingsRequested("llm")
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: Units.gapLarge
        anchors.rightMargin: Units.gapLarge
        anchors.bottomMargin: Units.gapMedium
        spacing: Units.gap
        visible: page.session.hasClient

        MessageList {
            id: messageList
            Layout.fillWidth: true
            Layout.fillHeight: true
            messages: page.session.messages
            thinking: page.session.thinking
            linkOpener: page.linkOpener
            clipboard: page.clipboard
            engines: page.engines
            onCodeCopied: snackBar.show(qsTr("Code copied to clipboard"), false)
        }

        SuggestionChips {
            Layout.fillWidth: true
            visible: count > 0
            model: page.session.suggestions
            onChosen: text => page.sendText(text, false)
        }

        ChatInput {
            id: input
            Layout.fillWidth: true
            sending: page.session.sending
            onSubmitted: text => page.sendText(text, true)
            onStopRequested: page.session.stop()
        }
    }

    Connections {
        target: page.session
        function onHasClientChanged() { page.focusStart(); }
    }

    Component.onCompleted: page.focusStart()
    StackView.onActivated: page.focusStart()
    Component.onDestruction: snackBar.clear()
}
