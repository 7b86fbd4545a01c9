import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tessary.Ui.ToolAccess
import Tessary.Ui.Assets
import Tessary.Ui.Common

// Asks whether a tool call may run. Shows the approver's current request, with the warning about
// untrusted servers, and answers through it: Allow (this call, the prominent answer), Allow in
// this conversation, Always allow this tool, Deny, or no answer when closed otherwise (a tap
// outside, Esc, the back action). "Edit arguments" turns the
// arguments into an editor; while its text does not pass the approver's check, an inline
// message says why and nothing can be allowed. No button is the default, so Enter alone never
// allows a call.
Dialog {
    id: dialog

    required property DialogToolApprover approver
    readonly property Theme theme: Theme.current

    // The request on display.
    property int shownRequest: 0
    // Editing the arguments: what the editor holds is what an allowing answer sends.
    property bool editing: false
    readonly property string argumentsProblem: editing ? approver.argumentsProblem(argumentsText.text) : ""

    function allowWith(approval) {
        if (editing)
            approver.allowEdited(approval, argumentsText.text)
        else
            approver.allow(approval)
    }

    readonly property string warningText: qsTr("Important: Approve only if you trust this server.\n"
        + "Malicious servers or content could attempt\n"
        + "harmful actions through your installed tools.")

    title: qsTr("Tool Access Request")
    modal: true
    dim: true
    Overlay.modal: Rectangle { color: dialog.theme.scrim }
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 480, 520)
    padding: Units.gapHuge
    topPadding: Units.gap
    focus: true

    Material.background: theme.surface
    Material.foreground: theme.textOnSurface
    Material.accent: theme.primary
    font.family: theme.textFamily

    function sync() {
        if (approver.active) {
            if (shownRequest !== approver.requestNumber) {
                shownRequest = approver.requestNumber
                editing = false
                argumentsText.text = approver.argumentsText
                argumentsView.ScrollBar.vertical.position = 0
                // The focus would otherwise stay on the button pressed for the last request,
                // and Enter would give this one the same answer.
                argumentsText.forceActiveFocus()
            }
            if (!opened)
                open()
        } else {
            shownRequest = 0
            close()
        }
    }

    onOpened: argumentsText.forceActiveFocus()

    Connections {
        target: dialog.approver
        function onCurrentChanged() { dialog.sync() }
    }
    Component.onCompleted: sync()

    // Closed by anything but the two buttons: no answer. When the request went away first
    // (answered, cancelled), there is nothing to answer.
    onAboutToHide: {
        if (approver.active && approver.requestNumber === shownRequest)
            approver.dismiss()
    }

    header: Label {
        objectName: "title"
        text: dialog.title
        textFormat: Text.PlainText
        font.family: dialog.theme.textFamily
        font.pixelSize: Units.textHeadline
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        topPadding: Units.gapHuge
        leftPadding: Units.gapHuge
        rightPadding: Units.gapHuge
        bottomPadding: Units.gap
        color: dialog.theme.textOnSurface
    }

    contentItem: ColumnLayout {
        spacing: Units.gapMedium

        Label {
            objectName: "prompt"
            Layout.fillWidth: true
            text: qsTr("A tool from \"%1\" wants to perform an action:").arg(dialog.approver.server)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: dialog.theme.textOnSurface
        }

        // The tool, and below it the warning, always shown.
        RowLayout {
            id: toolRow
            objectName: "toolRow"
            Layout.fillWidth: true
            readonly property string toolName: dialog.approver.tool.length > 0 ? dialog.approver.tool : qsTr("Unknown Tool")
            spacing: Units.gapLarge
            Label {
                text: Icons.triangleAlert
                font.family: Icons.fontFamily
                font.pixelSize: 24
                color: dialog.theme.primary
                Accessible.ignored: true
            }
            Label {
                objectName: "toolName"
                Layout.fillWidth: true
                text: toolRow.toolName
                textFormat: Text.PlainText
                font.family: dialog.theme.textFamily
                font.bold: true
                font.letterSpacing: 2.4
                wrapMode: Text.WrapAnywhere
                color: dialog.theme.textOnSurface
                Accessible.role: Accessible.Heading
                Accessible.name: qsTr("Tool %1").arg(text)
            }
        }

        RowLayout {
            objectName: "warning"
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapLarge
            spacing: Units.gapMedium
            Label {
                Layout.alignment: Qt.AlignTop
                text: Icons.triangleAlert
                font.family: Icons.fontFamily
                font.pixelSize: 16
                color: dialog.theme.error
                Accessible.ignored: true
            }
            Label {
                objectName: "warningText"
                Layout.fillWidth: true
                text: dialog.warningText
                textFormat: Text.PlainText
                font.family: dialog.theme.textFamily
                font.pixelSize: Units.textBody
                color: dialog.theme.error
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // The call's arguments, exactly as they will be sent; scrolls when long.
        ScrollView {
            id: argumentsView
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(argumentsText.implicitHeight,
                                             Math.max(96, (dialog.parent ? dialog.parent.height : 600) * 0.4))
            clip: true
            TextArea {
                id: argumentsText
                objectName: "arguments"
                textFormat: TextEdit.PlainText
                readOnly: !dialog.editing
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font.family: dialog.theme.codeFamily
                font.pixelSize: 13
                padding: Units.gap
                color: dialog.editing ? dialog.theme.textOnSurface : dialog.theme.textOnSurfaceVariant
                Accessible.name: qsTr("Arguments")
                background: Rectangle {
                    color: dialog.theme.surfaceVariant
                    radius: Units.radiusSmall
                    border.width: dialog.editing ? 2 : 0
                    border.color: dialog.argumentsProblem.length > 0 ? dialog.theme.error : dialog.theme.primary
                }
            }
        }

        Label {
            objectName: "argumentsProblem"
            Layout.fillWidth: true
            visible: dialog.argumentsProblem.length > 0
            text: dialog.argumentsProblem
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Units.textSmall
            color: dialog.theme.error
        }

        Button {
            id: editButton
            objectName: "editArguments"
            Layout.alignment: Qt.AlignRight
            visible: !dialog.editing
            text: qsTr("Edit arguments")
            Accessible.name: qsTr("Edit arguments")
            Accessible.onPressAction: if (editButton.enabled) editButton.clicked()
            FocusRing { shown: editButton.visualFocus }
            flat: true
            font.capitalization: Font.MixedCase
            onClicked: {
                dialog.editing = true
                argumentsText.forceActiveFocus()
            }
        }

        Button {
            id: allowButton
            objectName: "allow"
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Layout.topMargin: Units.gap
            text: qsTr("Allow")
            Accessible.name: qsTr("Allow")
            Accessible.onPressAction: if (allowButton.enabled) allowButton.clicked()
            FocusRing { shown: allowButton.visualFocus; inset: 4 }
            enabled: dialog.argumentsProblem.length === 0
            highlighted: true
            font.bold: true
            font.capitalization: Font.MixedCase
            onClicked: dialog.allowWith(ToolApproval.Allow)
        }
        Button {
            id: allowInConversationButton
            objectName: "allowInConversation"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            text: qsTr("Allow in this conversation")
            Accessible.name: qsTr("Allow in this conversation")
            Accessible.onPressAction: if (allowInConversationButton.enabled) allowInConversationButton.clicked()
            FocusRing { shown: allowInConversationButton.visualFocus; inset: 4 }
            enabled: dialog.argumentsProblem.length === 0
            font.capitalization: Font.MixedCase
            onClicked: dialog.allowWith(ToolApproval.AllowInConversation)
        }
        Button {
            id: allowAlwaysButton
            objectName: "allowAlways"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            text: qsTr("Always allow this tool")
            Accessible.name: qsTr("Always allow this tool")
            Accessible.onPressAction: if (allowAlwaysButton.enabled) allowAlwaysButton.clicked()
            FocusRing { shown: allowAlwaysButton.visualFocus; inset: 4 }
            enabled: dialog.argumentsProblem.length === 0
            font.capitalization: Font.MixedCase
            onClicked: dialog.allowWith(ToolApproval.AllowAlways)
        }
        // Neutral: refusing needs no emphasis, and must not look like the answer to give.
        Button {
            id: denyButton
            objectName: "deny"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            text: qsTr("Deny")
            Accessible.name: qsTr("Deny")
            Accessible.onPressAction: if (denyButton.enabled) denyButton.clicked()
            flat: true
            font.capitalization: Font.MixedCase
            FocusRing { shown: denyButton.visualFocus; inset: 4 }
            onClicked: dialog.approver.deny()
        }
    }
}
