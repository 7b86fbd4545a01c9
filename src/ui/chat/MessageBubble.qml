import QtQuick
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Assets
import Tessary.Ui.Rendering
import Tessary.Ui.TextEngines

// One message of the list: a rounded bubble with a soft shadow, at most 64 % of the list's
// width, the user's at the right and everyone else's at the left, holding the message drawn as
// blocks (Markdown, formulas, code, tool calls). A message of role "error" takes the error
// colours and an icon, and shows its text as it is.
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

    readonly property string shownText: hasContent ? content : "New Message"
    readonly property real maxBubbleWidth: Math.floor(width * 0.64)
    readonly property real padding: 14

    // A code block's copy button put its code on the clipboard.
    signal codeCopied()

    implicitHeight: bubble.height + 6

    Accessible.role: Accessible.ListItem
    Accessible.name: shownText
    Accessible.description: roleName.length > 0 ? roleName : "message"

    // Two faint, slightly larger copies behind the bubble stand in for a blurred shadow; no
    // layer effect per delegate, and no repeater either (a list of a thousand messages makes
    // its bubbles as they scroll into view).
    Rectangle {
        x: bubble.x - 1
        y: bubble.y
        width: bubble.width + 2
        height: bubble.height + 2
        radius: 13
        color: row.theme.shadow
        opacity: row.theme.dark ? 0.25 : 0.10
    }
    Rectangle {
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
        x: row.fromUser ? row.width - width - 12 : 12
        y: 2
        width: Math.min(row.maxBubbleWidth,
                        Math.max(row.isError ? errorBody.implicitWidth : rendered.implicitWidth, 24) + 2 * row.padding)
        height: (row.isError ? errorBody.height : rendered.implicitHeight) + 2 * row.padding
        radius: 12
        color: row.isError ? row.theme.errorContainer : row.theme.surfaceVariant
        border.width: row.isError ? 1 : 0
        border.color: row.theme.error

        // The rendered message; an error's text is shown as it is instead.
        MessageContent {
            id: rendered
            objectName: "messageContent"
            visible: !row.isError
            x: row.padding
            y: row.padding
            width: bubble.width - 2 * row.padding
            content: row.isError ? "" : row.shownText
            linkOpener: row.linkOpener
            clipboard: row.clipboard
            engines: row.engines
            textColor: row.theme.textOnSurface
            onCodeCopied: row.codeCopied()
        }

        // Made for an error only: an icon and the text, selectable.
        Loader {
            id: errorBody
            active: row.isError
            x: row.padding
            y: row.padding
            width: bubble.width - 2 * row.padding
            sourceComponent: RowLayout {
                spacing: Units.gap

                Text {
                    Layout.alignment: Qt.AlignTop
                    text: Icons.circleAlert
                    font.family: row.theme.iconFamily
                    font.pixelSize: Units.textTitle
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
    }
}
