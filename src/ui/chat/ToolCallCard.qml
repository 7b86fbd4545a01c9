import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Assets

// A tool call of a reply, drawn compactly: the tool and its server, how it was allowed, its
// arguments, and what it answered, which opens on request.
Rectangle {
    id: card
    objectName: "toolCallCard"

    readonly property Theme theme: Theme.current
    required property string tool
    required property string server
    required property string arguments
    required property string allowed
    required property string result
    // While the call runs: how far it has come (0 to 1, or -1 while its total is not known) and
    // what the server says of it.
    property bool running: false
    property real fraction: -1
    property string progressMessage: ""

    // Whether the result is shown: the reader's choice, kept by the card alone.
    property bool resultShown: false

    implicitWidth: Math.max(280, Math.min(column.implicitWidth, 640)) + 2 * column.x
    implicitHeight: column.implicitHeight + 2 * column.y
    radius: Units.radius
    color: theme.surface
    border.width: Units.hairline
    border.color: theme.outlineVariant

    Accessible.role: Accessible.Grouping
    Accessible.name: server.length > 0 ? qsTr("Tool call %1 on %2").arg(tool).arg(server) : qsTr("Tool call %1").arg(tool)

    ColumnLayout {
        id: column
        x: Units.gapMedium
        y: Units.gap
        width: card.width - 2 * x
        spacing: Units.gapSmall

        RowLayout {
            spacing: Units.gap
            Text {
                // At the first line's height: the name beside it may wrap.
                Layout.alignment: Qt.AlignTop
                text: Icons.wrench
                font.family: card.theme.iconFamily
                font.pixelSize: Units.iconSmall
                color: card.theme.primary
                Accessible.ignored: true
            }
            Label {
                objectName: "toolCallName"
                Layout.fillWidth: true
                text: card.tool + (card.server.length > 0 ? "  ·  " + card.server : "")
                textFormat: Text.PlainText
                font.family: card.theme.textFamily
                font.pixelSize: Units.textSmall
                font.bold: true
                color: card.theme.textOnSurface
                wrapMode: Text.WrapAnywhere
            }
        }

        Label {
            objectName: "toolCallAllowed"
            Layout.fillWidth: true
            text: card.running ? qsTr("Running…") : card.allowed.length > 0 ? card.allowed : qsTr("Not run yet")
            textFormat: Text.PlainText
            font.family: card.theme.textFamily
            font.pixelSize: Units.textSmall
            color: card.theme.textOnSurfaceVariant
            wrapMode: Text.Wrap
        }

        // The running call's progress: a bar that fills once the server says how much there
        // is to do, and its words.
        ProgressBar {
            objectName: "toolCallProgress"
            Layout.fillWidth: true
            visible: card.running
            indeterminate: card.fraction < 0
            value: card.fraction < 0 ? 0 : card.fraction
            Accessible.name: qsTr("Progress")
            Accessible.description: card.progressMessage
        }
        Label {
            objectName: "toolCallProgressMessage"
            Layout.fillWidth: true
            visible: card.running && text.length > 0
            text: card.progressMessage
            textFormat: Text.PlainText
            font.family: card.theme.textFamily
            font.pixelSize: Units.textSmall
            color: card.theme.textOnSurfaceVariant
            wrapMode: Text.Wrap
        }

        TextEdit {
            objectName: "toolCallArguments"
            Layout.fillWidth: true
            visible: text.length > 0
            text: card.arguments
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: card.theme.codeFamily
            font.pixelSize: Units.textSmall
            color: card.theme.textOnSurface
            selectionColor: card.theme.primary
            selectedTextColor: card.theme.textOnPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Arguments: %1").arg(text)
        }

        Button {
            id: toggle
            objectName: "toolCallResultToggle"
            visible: card.result.length > 0
            flat: true
            padding: Units.gapSmall
            topInset: 0
            bottomInset: 0
            text: (card.resultShown ? qsTr("Hide result") : qsTr("Show result"))
            font.family: card.theme.textFamily
            font.pixelSize: Units.textSmall
            font.capitalization: Font.MixedCase
            Accessible.name: text
            Accessible.onPressAction: if (toggle.enabled) toggle.clicked()
            FocusRing { shown: toggle.visualFocus }
            onClicked: card.resultShown = !card.resultShown
        }

        TextEdit {
            objectName: "toolCallResult"
            Layout.fillWidth: true
            visible: card.resultShown
            text: card.resultShown ? card.result : ""
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.family: card.theme.codeFamily
            font.pixelSize: Units.textSmall
            color: card.theme.textOnSurface
            selectionColor: card.theme.primary
            selectedTextColor: card.theme.textOnPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Result: %1").arg(text)
        }
    }
}
