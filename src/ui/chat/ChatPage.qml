import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Assets
import Tessary.Ui.Chat
import Tessary.Ui.TextEngines

// The chat screen: the application bar, the selected conversation's messages, the suggested
// next inputs, the input row and the files attached to the next message (chosen with Attach or
// dropped on the screen), with the conversation drawer. Everything shown comes from the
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
    Accessible.name: qsTr("Chat")

    // Esc closes what is open over the page first.
    function closeOverlays() {
        if (modelMenu.opened) {
            modelMenu.close();
            return true;
        }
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
                name: qsTr("Open conversations")
                onClicked: drawer.open()
            }
            Label {
                leftPadding: Units.gap
                text: qsTr("Tessary")
                font.bold: true
                font.pixelSize: Units.textHeadline
                color: page.theme.textOnSurface
                Accessible.role: Accessible.Heading
            }
            // Which model answers, as a menu of the configured models: a choice applies from
            // the next message and is remembered by the conversation.
            ToolButton {
                id: modelButton
                objectName: "modelMenuButton"
                Layout.maximumWidth: Math.max(80, page.width - 260)
                leftPadding: Units.gapMedium
                visible: page.session.modelName.length > 0
                focusPolicy: Qt.StrongFocus
                Accessible.name: qsTr("Model")
                Accessible.description: modelLabel.text
                Accessible.role: Accessible.ButtonMenu
                Accessible.onPressAction: modelButton.clicked()
                contentItem: RowLayout {
                    spacing: 2
                    Label {
                        id: modelLabel
                        objectName: "modelName"
                        Layout.fillWidth: true
                        text: page.session.modelName
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        font.family: page.theme.textFamily
                        font.pixelSize: Units.textSmall
                        color: page.theme.textOnSurfaceVariant
                    }
                    Text {
                        text: Icons.chevronDown
                        font.family: page.theme.iconFamily
                        font.pixelSize: Units.textSmall
                        color: page.theme.textOnSurfaceVariant
                    }
                }
                FocusRing { shown: modelButton.visualFocus }
                onClicked: modelMenu.open()
                Menu {
                    id: modelMenu
                    objectName: "modelMenu"
                    y: parent.height
                    Repeater {
                        model: page.session.modelChoices
                        MenuItem {
                            required property int index
                            required property string modelData
                            objectName: "modelChoice-" + index
                            text: modelData
                            checkable: true
                            checked: index === page.session.modelChoice
                            Accessible.name: modelData
                            onTriggered: page.session.chooseModel(index)
                        }
                    }
                }
            }
            Item {
                Layout.fillWidth: true
            }
            IconButton {
                id: toolsButton
                objectName: "toolsButton"
                visible: page.session.hasTools
                glyph: Icons.wrench
                name: qsTr("Tools")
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
                name: qsTr("Settings")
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

    // Search: the drawer with the focus in its field.
    Shortcut {
        sequences: ["Ctrl+F", "Ctrl+K"]
        onActivated: drawer.startSearch()
    }

    Connections {
        target: page.session.search
        // The conversation is selected already.
        function onOpened(messageId, query) {
            messageList.showMessage(messageId);
        }
    }

    ConversationDrawer {
        id: drawer
        objectName: "conversationDrawer"
        conversations: page.session.conversations
        search: page.session.search
        // However it was closed, typing goes on where it went before.
        onClosed: page.focusStart()
        onNotice: (text, isError) => snackBar.show(text, isError)
    }

    // An edited message replaces the one it was and drops what came after it: asked first,
    // naming how many messages go.
    Dialog {
        id: resendDialog
        objectName: "resendDialog"
        property string messageId
        property string text
        property int later: 0
        function ask(id, text, later) {
            resendDialog.messageId = id;
            resendDialog.text = text;
            resendDialog.later = later;
            if (later === 0)
                resendDialog.send();
            else
                resendDialog.open();
        }
        function send() {
            if (page.session.resend(resendDialog.messageId, resendDialog.text))
                messageList.jumpToLatest();
            resendDialog.close();
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: page.theme.scrim }
        width: Math.min(parent ? parent.width - 48 : 400, 420)
        padding: Units.gapHuge
        font.family: page.theme.textFamily
        contentItem: ColumnLayout {
            spacing: Units.gapLarge
            Label {
                objectName: "resendQuestion"
                Layout.fillWidth: true
                text: qsTr("Send the edited message? It replaces the message, and the %n message(s) after it are removed.",
                           "", resendDialog.later)
                wrapMode: Text.Wrap
                color: page.theme.textOnSurface
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: Units.gap
                Button {
                    id: keepMessages
                    objectName: "cancelResend"
                    text: qsTr("Cancel")
                    flat: true
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: resendDialog.close()
                }
                Button {
                    objectName: "confirmResend"
                    text: qsTr("Send")
                    highlighted: true
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: resendDialog.send()
                }
            }
        }
        onOpened: keepMessages.forceActiveFocus(Qt.TabFocusReason)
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
            text: qsTr("Please complete the configuration.")
            font.family: page.theme.textFamily
            color: page.theme.textOnSurface
        }
        RaisedButton {
            id: configure
            objectName: "openLlmSettings"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Add a model in Settings")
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
            actionsEnabled: page.session.hasClient
            onCodeCopied: snackBar.show(qsTr("Code copied to clipboard"), false)
            onResendRequested: (messageId, text, later) => resendDialog.ask(messageId, text, later)
            onRegenerateRequested: {
                page.session.regenerate();
                messageList.jumpToLatest();
            }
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
            hasFiles: page.session.attachments.length > 0
            onSubmitted: text => page.sendText(text, true)
            onStopRequested: page.session.stop()
            onAttachRequested: attachDialog.open()
        }

        // The files waiting for the next message, and why the last one could not be attached
        // (or the message not sent).
        Flow {
            objectName: "pendingAttachments"
            Layout.fillWidth: true
            visible: page.session.attachments.length > 0
            spacing: Units.gap
            Repeater {
                model: page.session.attachments
                AttachmentChip {
                    required property var modelData
                    required property int index
                    objectName: "pendingAttachment-" + index
                    name: modelData.name
                    image: modelData.image
                    source: modelData.source
                    removable: true
                    onRemoveRequested: page.session.removeAttachment(index)
                }
            }
        }
        Label {
            objectName: "attachmentNotice"
            Layout.fillWidth: true
            visible: text.length > 0
            text: page.session.attachmentNotice
            wrapMode: Text.Wrap
            font.family: page.theme.textFamily
            font.pixelSize: Units.textSmall
            color: page.theme.error
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    FileDialog {
        id: attachDialog
        objectName: "attachDialog"
        title: qsTr("Attach files")
        fileMode: FileDialog.OpenFiles
        currentFolder: page.session.conversations.fileFolder
        nameFilters: [qsTr("Text files and images (*.txt *.md *.csv *.json *.log *.png *.jpg *.jpeg *.webp *.gif)"),
                      qsTr("All files (*)")]
        onAccepted: page.session.attachFiles(selectedFiles)
    }

    // Files dropped anywhere on the screen are attached.
    DropArea {
        objectName: "fileDrop"
        anchors.fill: parent
        enabled: page.session.hasClient
        onDropped: drop => {
            if (drop.hasUrls && page.session.attachFiles(drop.urls) > 0)
                drop.acceptProposedAction();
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
