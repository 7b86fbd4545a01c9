import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Assets
import Tessary.Ui.Rendering
import Tessary.Ui.TextEngines

// One message of the list: a rounded bubble with a soft shadow, at most 64 % of the list's
// width, the user's at the right and everyone else's at the left, holding what the model
// reasoned (a Thinking section), the message drawn as blocks (Markdown, formulas, code) and one
// card for each tool it calls. A message of role "error" takes the error colours and an icon and
// shows its text as it is; a notice of the chat engine (role "system") is a centred line, not a
// bubble; a native call's result is drawn on its call's card and takes no row of its own; a
// stopped reply says so.
// A user message can be edited in place ("Edit": the text in an editor, then "Send" or
// "Cancel"); the newest message, when it is not the user's, can be asked for again
// ("Regenerate"). The buttons show under the pointer and with the keyboard focus.
Item {
    id: row

    readonly property Theme theme: Theme.current
    required property LinkOpener linkOpener
    required property Clipboard clipboard
    required property TextEngines engines
    required property int index
    required property string messageId
    required property string content
    required property bool hasContent
    required property string roleName
    required property bool fromUser
    required property bool isError
    required property bool isNotice
    required property bool stopped
    required property string prose
    required property var toolCalls
    required property bool isToolResult
    required property string reasoning
    required property real reasoningMs
    required property bool reasoningNow
    required property var attachments

    readonly property string shownText: hasContent ? content : qsTr("New Message")
    readonly property bool callsTool: toolCalls.length > 0
    readonly property bool hasReasoning: reasoning.length > 0 && !isError && !isNotice
    readonly property real maxBubbleWidth: Math.floor(width * 0.64)
    readonly property real padding: 14

    // Whether the engine takes an edit or a regeneration now (a model is ready).
    property bool actionsEnabled: true
    property bool editing: false
    // The message a search opened: drawn with the accent's border.
    property bool found: false
    readonly property bool canRegenerate: index === 0 && !fromUser && !isNotice

    // A code block's copy button put its code on the clipboard.
    signal codeCopied()
    // The edited text of this message is to be sent in its place; `later` messages go with it.
    signal resendRequested(string messageId, string text, int later)
    signal regenerateRequested()

    function startEditing() {
        editor.text = row.content;
        row.editing = true;
        editor.forceActiveFocus();
        editor.cursorPosition = editor.length;
    }

    HoverHandler {
        id: hover
    }

    // The list sets no spacing: each row keeps its own room, and a call's result row has none.
    implicitHeight: isToolResult ? 0 : isNotice ? notice.height + 12 : bubble.height + 12
    visible: !isToolResult

    Accessible.role: Accessible.ListItem
    // What the message says as drawn: its rendered text (formulas as TeX), not its Markdown.
    Accessible.name: isError || isNotice ? shownText
        : (rendered.spokenText.length > 0 || !callsTool ? (hasContent ? rendered.spokenText : shownText) : "")
          + (callsTool ? (rendered.spokenText.length > 0 ? "\n" : "")
                         + toolCalls.map(call => qsTr("Tool call: %1").arg(call.tool)).join("\n") : "")
          + (stopped ? "\n" + qsTr("Stopped") : "")
    Accessible.description: isNotice ? qsTr("notice") : roleName.length > 0 ? roleName : qsTr("message")

    // A notice of the chat engine: an icon and the text, centred, in the muted colour.
    Loader {
        id: notice
        active: row.isNotice
        anchors.horizontalCenter: parent.horizontalCenter
        y: Units.gapTiny
        width: Math.min(row.width - 24, implicitWidth)
        sourceComponent: Rectangle {
            objectName: "notice"
            implicitWidth: noticeRow.implicitWidth + 24
            implicitHeight: noticeRow.implicitHeight + 12
            radius: height / 2
            color: "transparent"
            border.width: Units.hairline
            border.color: row.theme.outlineVariant
            RowLayout {
                id: noticeRow
                x: Units.gapMedium
                y: Units.gapSmall
                width: parent.width - 24
                spacing: Units.gap
                Text {
                    text: Icons.info
                    font.family: row.theme.iconFamily
                    font.pixelSize: Units.textBody
                    color: row.theme.textOnSurfaceVariant
                    Accessible.ignored: true
                }
                TextEdit {
                    objectName: "noticeText"
                    Layout.fillWidth: true
                    Layout.maximumWidth: row.width - 80
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    text: row.shownText
                    font.family: row.theme.textFamily
                    font.pixelSize: Units.textSmall
                    color: row.theme.textOnSurfaceVariant
                    selectionColor: row.theme.primary
                    selectedTextColor: row.theme.textOnPrimary
                    Accessible.ignored: true
                }
            }
        }
    }

    // Two faint, slightly larger copies behind the bubble stand in for a blurred shadow; no
    // layer effect per delegate, and no repeater either (a list of a thousand messages makes
    // its bubbles as they scroll into view).
    Rectangle {
        visible: !row.isNotice
        x: bubble.x - 1
        y: bubble.y
        width: bubble.width + 2
        height: bubble.height + 2
        radius: 13
        color: row.theme.shadow
        opacity: row.theme.dark ? 0.25 : 0.10
    }
    Rectangle {
        visible: !row.isNotice
        x: bubble.x - 3
        y: bubble.y - 1
        width: bubble.width + 6
        height: bubble.height + 6
        radius: 15
        color: row.theme.shadow
        opacity: row.theme.dark ? 0.125 : 0.05
    }

    Rectangle {
        id: bubble
        objectName: "bubble"
        visible: !row.isNotice
        x: row.fromUser ? row.width - width - 12 : 12
        y: 2
        width: row.editing ? row.maxBubbleWidth : Math.min(row.maxBubbleWidth,
                        Math.max(row.isError ? errorBody.implicitWidth : rendered.implicitWidth,
                                 cards.implicitWidth, thinking.active ? thinking.implicitWidth : 0,
                                 files.visible ? files.naturalWidth : 0,
                                 stoppedMark.active ? stoppedMark.implicitWidth : 0, 24) + 2 * row.padding)
        height: body.height + 2 * row.padding
        radius: 12
        color: row.isError ? row.theme.errorContainer : row.theme.surfaceVariant
        border.width: row.found ? 2 : row.isError ? 1 : 0
        border.color: row.found ? row.theme.primary : row.theme.error

        Column {
            id: body
            x: row.padding
            y: row.padding
            width: bubble.width - 2 * row.padding
            spacing: Units.gap

            // What the model reasoned, above its reply.
            Loader {
                id: thinking
                active: row.hasReasoning
                visible: active
                width: parent.width
                sourceComponent: ThinkingSection {
                    reasoning: row.reasoning
                    reasoningMs: row.reasoningMs
                    reasoningNow: row.reasoningNow
                }
            }

            // The rendered message; an error's text is shown as it is instead. A reply that so
            // far only reasoned has no text to draw.
            MessageContent {
                id: rendered
                objectName: "messageContent"
                visible: !row.editing && !row.isError && (!row.callsTool || row.prose.length > 0)
                         && !(row.hasReasoning && row.prose.length === 0)
                         && !(row.attachments.length > 0 && row.content.length === 0)
                width: parent.width
                content: row.isError || row.isNotice ? "" : row.callsTool ? row.prose : row.shownText
                linkOpener: row.linkOpener
                clipboard: row.clipboard
                engines: row.engines
                textColor: row.theme.textOnSurface
                onCodeCopied: row.codeCopied()
            }

            // The files sent with it.
            Flow {
                id: files
                // As wide as the chips side by side, for the bubble to fit them.
                readonly property real naturalWidth: {
                    let sum = 0;
                    for (let i = 0; i < fileChips.count; ++i)
                        sum += fileChips.itemAt(i).implicitWidth + (i > 0 ? spacing : 0);
                    return sum;
                }
                objectName: "messageAttachments"
                visible: row.attachments.length > 0
                width: parent.width
                spacing: Units.gap
                Repeater {
                    id: fileChips
                    model: row.attachments
                    AttachmentChip {
                        required property var modelData
                        required property int index
                        objectName: "messageAttachment-" + index
                        name: modelData.name
                        image: modelData.image
                        source: modelData.source
                        thumbnailHeight: 96
                    }
                }
            }

            // The message's text being edited, in place of the rendered text.
            TextArea {
                id: editor
                objectName: "messageEditor"
                visible: row.editing
                width: parent.width
                wrapMode: TextEdit.Wrap
                selectByMouse: true
                font.family: row.theme.textFamily
                font.pixelSize: Units.textBody
                color: row.theme.textOnSurface
                Accessible.name: qsTr("Edit message")
                Keys.onEscapePressed: row.editing = false
            }
            Row {
                visible: row.editing
                anchors.right: parent.right
                spacing: Units.gap
                Button {
                    objectName: "cancelEdit"
                    text: qsTr("Cancel")
                    flat: true
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: row.editing = false
                }
                Button {
                    objectName: "sendEdit"
                    text: qsTr("Send")
                    highlighted: true
                    enabled: row.actionsEnabled && editor.text.trim().length > 0
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: row.resendRequested(row.messageId, editor.text, row.index)
                }
            }

            // One card for each call of the reply, in order.
            ColumnLayout {
                id: cards
                visible: row.callsTool && !row.isError
                width: parent.width
                spacing: Units.gap
                Repeater {
                    model: cards.visible ? row.toolCalls : []
                    ToolCallCard {
                        required property var modelData
                        Layout.fillWidth: true
                        tool: modelData.tool
                        server: modelData.server
                        arguments: modelData.arguments
                        allowed: modelData.allowed
                        result: modelData.result
                        running: modelData.running === true
                        fraction: modelData.fraction !== undefined ? modelData.fraction : -1
                        progressMessage: modelData.progressMessage !== undefined ? modelData.progressMessage : ""
                    }
                }
            }

            // Made for an error only: an icon and the text, selectable.
            Loader {
                id: errorBody
                active: row.isError
                visible: active
                width: parent.width
                sourceComponent: RowLayout {
                    spacing: Units.gap

                    Text {
                        Layout.alignment: Qt.AlignTop
                        text: Icons.circleAlert
                        font.family: row.theme.iconFamily
                        font.pixelSize: Units.iconSmall
                        color: row.theme.error
                        Accessible.ignored: true
                    }

                    TextEdit {
                        objectName: "messageText"
                        Layout.fillWidth: true
                        Layout.preferredWidth: implicitWidth
                        readOnly: true
                        selectByMouse: true
                        persistentSelection: false
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        text: row.shownText
                        font.family: row.theme.textFamily
                        font.pixelSize: Units.textBody
                        color: row.theme.textOnErrorContainer
                        selectionColor: row.theme.primary
                        selectedTextColor: row.theme.textOnPrimary
                        Accessible.name: text
                        Accessible.role: Accessible.StaticText
                    }
                }
            }

            // A reply the user stopped: what came before the stop, marked as such.
            Loader {
                id: stoppedMark
                active: row.stopped
                visible: active
                sourceComponent: Row {
                    objectName: "stoppedMark"
                    spacing: Units.gapSmall
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Icons.square
                        font.family: row.theme.iconFamily
                        font.pixelSize: 11
                        color: row.theme.textOnSurfaceVariant
                        Accessible.ignored: true
                    }
                    Label {
                        text: qsTr("Stopped")
                        font.family: row.theme.textFamily
                        font.pixelSize: Units.textSmall
                        font.italic: true
                        color: row.theme.textOnSurfaceVariant
                    }
                }
            }
        }
    }

    // Beside the bubble, at its foot: "Edit" for the user's messages, "Regenerate" for the
    // newest reply.
    IconButton {
        id: action
        objectName: row.fromUser ? "editMessage" : "regenerateReply"
        visible: !row.isNotice && !row.editing && (row.fromUser || row.canRegenerate)
        enabled: row.actionsEnabled
        opacity: hover.hovered || activeFocus || row.canRegenerate ? 1 : 0
        x: row.fromUser ? bubble.x - width - 2 : bubble.x + bubble.width + 2
        y: bubble.y + bubble.height - height
        implicitWidth: 32
        implicitHeight: 32
        padding: 0
        glyph: row.fromUser ? Icons.pencil : Icons.refreshCw
        name: row.fromUser ? qsTr("Edit") : qsTr("Regenerate")
        color: row.theme.textOnSurfaceVariant
        onClicked: row.fromUser ? row.startEditing() : row.regenerateRequested()
    }
}
