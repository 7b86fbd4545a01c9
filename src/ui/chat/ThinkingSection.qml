import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Assets

// What the model reasoned before its reply, above the reply in its bubble: open while the
// reasoning streams in, closed once the reply's text or calls begin, with how long it took. The
// header opens and closes it with the mouse, Space or Enter, and screen readers' Press action.
ColumnLayout {
    id: section
    objectName: "thinkingSection"

    readonly property Theme theme: Theme.current
    required property string reasoning
    // Milliseconds; negative when not known.
    required property real reasoningMs
    // The model is still reasoning: nothing of the reply has come yet.
    required property bool reasoningNow

    // The reader's own choice, once made, wins over following the stream.
    property var chosen: undefined
    readonly property bool open: chosen === undefined ? reasoningNow : chosen

    readonly property string heading: reasoningNow ? qsTr("Thinking…")
        : reasoningMs < 0 ? qsTr("Thought")
        : reasoningMs < 1000 ? qsTr("Thought for less than a second")
        : qsTr("Thought for %1 s").arg(Math.round(reasoningMs / 1000))

    function toggle() {
        section.chosen = !section.open
    }

    spacing: Units.gapSmall

    ItemDelegate {
        id: header
        objectName: "thinkingHeader"
        Layout.fillWidth: true
        padding: Units.gapSmall
        leftPadding: 0
        topInset: 0
        bottomInset: 0
        // As tall as its line: the style's list-row height would push the reply down.
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        focusPolicy: Qt.StrongFocus
        Keys.onReturnPressed: section.toggle()
        Keys.onEnterPressed: section.toggle()
        onClicked: section.toggle()

        AccessibleExpansion {
            target: header
            name: qsTr("Thinking")
            description: section.heading
            expanded: section.open
            onPressed: section.toggle()
        }
        FocusRing { shown: header.visualFocus }

        contentItem: RowLayout {
            spacing: Units.gap
            Text {
                text: Icons.brain
                font.family: section.theme.iconFamily
                font.pixelSize: Units.iconSmall
                color: section.theme.primary
                Accessible.ignored: true
            }
            Label {
                objectName: "thinkingHeading"
                Layout.fillWidth: true
                text: section.heading
                font.family: section.theme.textFamily
                font.pixelSize: Units.textSmall
                font.italic: section.reasoningNow
                color: section.theme.textOnSurfaceVariant
                elide: Text.ElideRight
            }
            Text {
                text: section.open ? Icons.chevronUp : Icons.chevronDown
                font.family: section.theme.iconFamily
                font.pixelSize: Units.textBody
                color: section.theme.textOnSurfaceVariant
                Accessible.ignored: true
            }
        }
    }

    // The reasoning as it came, plain, beside a rule that sets it apart from the reply.
    Item {
        Layout.fillWidth: true
        Layout.preferredHeight: reasoningText.implicitHeight
        Layout.bottomMargin: Units.gap
        // The bubble widens for the reasoning while it is open, as it does for the reply.
        implicitWidth: section.open ? reasoningText.x + reasoningText.implicitWidth : 0
        visible: section.open
        Rectangle {
            width: 2
            height: parent.height
            radius: 1
            color: section.theme.outlineVariant
        }
        TextEdit {
            id: reasoningText
            objectName: "thinkingText"
            x: Units.gapMedium
            width: parent.width - x
            // Laid out only while open: a long reasoning costs nothing while closed.
            text: section.open ? section.reasoning : ""
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.family: section.theme.textFamily
            font.pixelSize: Units.textSmall
            color: section.theme.textOnSurfaceVariant
            selectionColor: section.theme.primary
            selectedTextColor: section.theme.textOnPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
