import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tessary.Ui.Elicitation
import Tessary.Ui.Assets
import Tessary.Ui.Common

// A question an MCP server puts to the user, over the window. It names the server, shows its
// message and says plainly that the question comes from the server and that passwords or keys
// never belong in it. A form has one field per property of the server's schema; "Accept" sends
// the values once every field fits (until then each field says what is wrong). An address is
// shown whole with its host, and opened only by "Open". "Decline" refuses; "Cancel", Escape or
// the back action close without an answer. No button is the default: Enter alone never
// answers.
Dialog {
    id: dialog

    required property DialogElicitor elicitor
    readonly property Theme theme: Theme.current

    // The question on display.
    property int shownRequest: 0
    // Accept was pressed: every field shows its problem.
    property bool tried: false
    // The address could not be opened.
    property bool openFailed: false

    title: qsTr("Question from %1").arg(elicitor.server)
    modal: true
    dim: true
    Overlay.modal: Rectangle { color: dialog.theme.scrim }
    // A tap outside would lose what was typed: only Escape closes it.
    closePolicy: Popup.CloseOnEscape
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 560, 560)
    height: Math.min(implicitHeight, parent ? parent.height - 48 : 700)
    padding: Units.gapHuge
    topPadding: Units.gap
    focus: true

    Material.background: theme.surface
    Material.foreground: theme.textOnSurface
    Material.accent: theme.primary
    font.family: theme.textFamily

    function sync() {
        if (elicitor.active) {
            if (shownRequest !== elicitor.requestNumber) {
                shownRequest = elicitor.requestNumber
                tried = false
                openFailed = false
                fieldsView.ScrollBar.vertical.position = 0
                // The focus would otherwise stay on the button pressed for the last question.
                contentColumn.forceActiveFocus()
            }
            if (!opened)
                open()
        } else {
            shownRequest = 0
            close()
        }
    }

    function values() {
        const out = {}
        for (let i = 0; i < fieldRepeater.count; ++i) {
            const item = fieldRepeater.itemAt(i)
            if (item)
                out[item.field.name] = item.value
        }
        return out
    }

    function acceptForm() {
        tried = true
        elicitor.accept(values())
    }

    Connections {
        target: dialog.elicitor
        function onCurrentChanged() { dialog.sync() }
    }
    Component.onCompleted: sync()

    // Closed by anything but the buttons: no answer. When the question went away first
    // (answered, cancelled), there is nothing to answer.
    onAboutToHide: {
        if (elicitor.active && elicitor.requestNumber === shownRequest)
            elicitor.cancel()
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
        id: contentColumn
        spacing: Units.gapMedium

        Label {
            objectName: "message"
            Layout.fillWidth: true
            visible: text.length > 0
            text: dialog.elicitor.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: dialog.theme.textOnSurface
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        RowLayout {
            objectName: "warning"
            Layout.fillWidth: true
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
                text: qsTr("This question comes from the MCP server %1, not from Tessary. Never enter passwords or keys here.")
                      .arg(dialog.elicitor.server)
                textFormat: Text.PlainText
                font.pixelSize: Units.textBody
                color: dialog.theme.error
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // An address to open: whole, and its host on its own line, where a look-alike shows.
        ColumnLayout {
            objectName: "address"
            Layout.fillWidth: true
            visible: dialog.elicitor.urlMode
            spacing: Units.gapSmall
            Label {
                Layout.fillWidth: true
                text: qsTr("It asks you to open this address in your browser:")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: dialog.theme.textOnSurface
            }
            TextArea {
                objectName: "url"
                Layout.fillWidth: true
                text: dialog.elicitor.url
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font.family: dialog.theme.codeFamily
                font.pixelSize: 13
                padding: Units.gap
                Accessible.name: qsTr("Address")
                background: Rectangle {
                    color: dialog.theme.surfaceVariant
                    radius: Units.radiusSmall
                }
            }
            Label {
                objectName: "host"
                Layout.fillWidth: true
                text: qsTr("Host: %1").arg(dialog.elicitor.host)
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                font.bold: true
                color: dialog.theme.textOnSurface
            }
            Label {
                objectName: "openFailed"
                Layout.fillWidth: true
                visible: dialog.openFailed
                text: qsTr("The address could not be opened. Copy it into your browser, then press Open again or Cancel.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Units.textSmall
                color: dialog.theme.error
            }
        }

        // The form: scrolls when it is taller than the window leaves room for.
        ScrollView {
            id: fieldsView
            objectName: "fields"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: fieldColumn.implicitHeight
            visible: !dialog.elicitor.urlMode
            clip: true
            contentWidth: availableWidth

            ColumnLayout {
                id: fieldColumn
                width: fieldsView.availableWidth
                spacing: Units.gapLarge
                Repeater {
                    id: fieldRepeater
                    // A new question makes new editors, filled with its defaults.
                    model: dialog.shownRequest > 0 ? dialog.elicitor.fields : []
                    ElicitationFieldEditor {
                        required property var modelData
                        Layout.fillWidth: true
                        field: modelData
                        check: (name, value) => dialog.elicitor.problemOf(name, value)
                        showProblems: dialog.tried
                    }
                }
            }
        }

        Label {
            objectName: "waiting"
            Layout.fillWidth: true
            visible: dialog.elicitor.waiting > 0
            text: qsTr("%n more question(s) waiting", "", dialog.elicitor.waiting)
            textFormat: Text.PlainText
            font.pixelSize: Units.textSmall
            color: dialog.theme.textOnSurfaceVariant
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: Units.gap
            spacing: Units.gap
            Item { Layout.fillWidth: true }
            Button {
                id: cancelButton
                objectName: "cancel"
                text: qsTr("Cancel")
                Accessible.name: qsTr("Cancel")
                Accessible.onPressAction: cancelButton.clicked()
                FocusRing { shown: cancelButton.visualFocus; inset: 4 }
                flat: true
                font.capitalization: Font.MixedCase
                onClicked: dialog.elicitor.cancel()
            }
            Button {
                id: declineButton
                objectName: "decline"
                text: qsTr("Decline")
                Accessible.name: qsTr("Decline")
                Accessible.onPressAction: declineButton.clicked()
                FocusRing { shown: declineButton.visualFocus; inset: 4 }
                flat: true
                font.capitalization: Font.MixedCase
                onClicked: dialog.elicitor.decline()
            }
            Button {
                id: openButton
                objectName: "open"
                visible: dialog.elicitor.urlMode
                text: qsTr("Open")
                Accessible.name: qsTr("Open")
                Accessible.onPressAction: openButton.clicked()
                FocusRing { shown: openButton.visualFocus; inset: 4 }
                highlighted: true
                font.capitalization: Font.MixedCase
                onClicked: dialog.openFailed = !dialog.elicitor.openAndAccept()
            }
            Button {
                id: acceptButton
                objectName: "accept"
                visible: !dialog.elicitor.urlMode
                text: qsTr("Accept")
                Accessible.name: qsTr("Accept")
                Accessible.onPressAction: acceptButton.clicked()
                FocusRing { shown: acceptButton.visualFocus; inset: 4 }
                highlighted: true
                font.capitalization: Font.MixedCase
                onClicked: dialog.acceptForm()
            }
        }
    }
}
