import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Assets

// The input row: the attach button, an outlined field one to five lines high (Enter inserts a
// line break, Ctrl+Enter sends, Tab moves on), then the send button, or the stop button while a
// turn runs.
RowLayout {
    id: input

    readonly property Theme theme: Theme.current
    required property bool sending
    // The text the field holds; it lives as long as the chat page, across visits elsewhere.
    property alias text: field.text
    readonly property bool hasText: field.length > 0
    // Files wait for the message: it can be sent without text.
    property bool hasFiles: false

    signal submitted(string text)
    signal stopRequested()
    signal attachRequested()

    function focusField() {
        field.forceActiveFocus();
    }
    function clear() {
        field.clear();
    }

    spacing: Units.gap

    IconButton {
        id: attachButton
        objectName: "attachButton"
        Layout.alignment: Qt.AlignBottom
        glyph: Icons.paperclip
        name: qsTr("Attach")
        focusPolicy: Qt.TabFocus
        onClicked: input.attachRequested()
    }

    ScrollView {
        id: scroller
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignBottom
        readonly property real lineHeight: metrics.lineSpacing
        Layout.preferredHeight: Math.min(field.implicitHeight,
                                         5 * lineHeight + field.topPadding + field.bottomPadding)
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        FontMetrics {
            id: metrics
            font: field.font
        }

        TextArea {
            id: field
            objectName: "messageInput"
            placeholderText: qsTr("Type a message")
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            selectByMouse: true
            font.family: input.theme.textFamily
            font.pixelSize: Units.textBody
            color: input.theme.textOnSurface
            placeholderTextColor: input.theme.textOnSurfaceVariant
            selectionColor: input.theme.primary
            selectedTextColor: input.theme.textOnPrimary
            leftPadding: Units.gapMedium
            rightPadding: Units.gapMedium
            topPadding: Units.gapMedium
            bottomPadding: Units.gapMedium
            Accessible.name: qsTr("Type a message")
            background: Rectangle {
                radius: Units.radiusSmall
                color: "transparent"
                border.width: field.activeFocus ? 2 : 1
                border.color: field.activeFocus ? input.theme.primary : input.theme.outline
            }
            // Tab moves the focus on, as in every other control; a tab character is not
            // worth trapping the keyboard user in the field.
            Keys.onTabPressed: event => {
                event.accepted = true;
                const next = field.nextItemInFocusChain(true);
                if (next)
                    next.forceActiveFocus(Qt.TabFocusReason);
            }
            Keys.onPressed: event => {
                if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                        && (event.modifiers & Qt.ControlModifier)) {
                    event.accepted = true;
                    input.submitted(field.text);
                }
            }
        }
    }

    // Outlined in the primary colour, enabled only while the field holds text.
    RoundButton {
        id: sendButton
        objectName: "sendButton"
        visible: !input.sending
        enabled: input.hasText || input.hasFiles
        Layout.alignment: Qt.AlignBottom
        padding: 0
        implicitWidth: Units.touchTarget
        implicitHeight: Units.touchTarget
        focusPolicy: Qt.TabFocus
        Accessible.name: qsTr("Send")
        Accessible.onPressAction: if (sendButton.enabled) sendButton.clicked()
        FocusRing { shown: sendButton.visualFocus; inset: -3; radius: width / 2 }
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Send (Ctrl+Enter)")
        ToolTip.delay: 600
        contentItem: Text {
            text: Icons.sendHorizontal
            font.family: input.theme.iconFamily
            font.pixelSize: Units.textHeadline
            color: sendButton.enabled ? input.theme.primary : input.theme.outline
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: width / 2
            color: sendButton.down ? Qt.rgba(input.theme.primary.r, input.theme.primary.g, input.theme.primary.b, 0.15)
                 : sendButton.hovered && sendButton.enabled
                   ? Qt.rgba(input.theme.primary.r, input.theme.primary.g, input.theme.primary.b, 0.08) : "transparent"
            border.width: 1.5
            border.color: sendButton.enabled ? input.theme.primary : input.theme.outlineVariant
        }
        onClicked: input.submitted(field.text)
    }

    // Filled in the error colours, always enabled.
    RoundButton {
        id: stopButton
        objectName: "stopButton"
        visible: input.sending
        Layout.alignment: Qt.AlignBottom
        padding: 0
        implicitWidth: Units.touchTarget
        implicitHeight: Units.touchTarget
        focusPolicy: Qt.TabFocus
        Accessible.name: qsTr("Stop")
        Accessible.onPressAction: if (stopButton.enabled) stopButton.clicked()
        FocusRing { shown: stopButton.visualFocus; inset: -3; radius: width / 2 }
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Stop")
        ToolTip.delay: 600
        contentItem: Text {
            text: Icons.square
            font.family: input.theme.iconFamily
            font.pixelSize: Units.textTitle
            color: input.theme.textOnError
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: width / 2
            color: stopButton.down ? Qt.darker(input.theme.error, 1.2) : input.theme.error
        }
        onClicked: input.stopRequested()
    }
}
