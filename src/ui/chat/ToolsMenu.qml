import QtQuick
import QtQuick.Controls
import Tessary.Ui.Common
import Tessary.Ui.Chat

// The tools the running MCP servers offer: each server's name in bold and spaced, then each of
// its tools with its name in bold and its description. Choosing an entry only closes the menu.
// At the top, what all the tools take of each request in tokens; beside each server and tool,
// its own share; a server that takes too much of the model's context says so in the error colour.
Menu {
    id: menu

    readonly property Theme theme: Theme.current
    required property ToolMenuModel entries

    // As wide as the window allows, up to 420; the menu's parent is only its small button.
    width: Math.min(420, parent && parent.Overlay.overlay ? parent.Overlay.overlay.width - 24 : 420)

    MenuItem {
        objectName: "toolsTotal"
        width: menu.width
        visible: menu.entries.total.length > 0
        height: visible ? implicitHeight : 0
        enabled: false
        text: menu.entries.total
        Accessible.name: text
        Accessible.description: menu.entries.tokensHint
        contentItem: TokenFigure {
            text: menu.entries.total
            hint: menu.entries.tokensHint
            font.bold: true
        }
    }

    Repeater {
        model: menu.entries
        MenuItem {
            id: entry
            required property string name
            required property string description
            required property bool isServer
            required property string tokens
            required property bool heavy
            required property string heavyNote
            required property int index
            objectName: "toolsEntry" + index
            width: menu.width
            text: name
            Accessible.name: name
            Accessible.description: entry.description
                                    + (entry.tokens.length > 0 ? (entry.description.length > 0 ? ". " : "") + entry.tokens : "")
                                    + (entry.heavy ? ". " + entry.heavyNote : "")
            Accessible.onPressAction: if (entry.enabled) entry.clicked()
            contentItem: Column {
                spacing: Units.gapTiny
                Label {
                    width: entry.availableWidth
                    text: entry.name
                    textFormat: Text.PlainText
                    font.family: menu.theme.textFamily
                    font.bold: true
                    font.pixelSize: entry.isServer ? 14 : 12
                    font.letterSpacing: entry.isServer ? 2.0 : 0
                    color: entry.isServer ? menu.theme.textOnSurface : menu.theme.primary
                    wrapMode: Text.Wrap
                }
                TokenFigure {
                    objectName: "entryTokens"
                    width: entry.availableWidth
                    text: entry.heavy ? entry.tokens + " \u2014 " + entry.heavyNote : entry.tokens
                    hint: menu.entries.tokensHint
                    warning: entry.heavy
                }
                Label {
                    width: entry.availableWidth
                    visible: text.length > 0
                    text: entry.description
                    textFormat: Text.PlainText
                    font.family: menu.theme.textFamily
                    font.pixelSize: Units.textSmall
                    color: menu.theme.textOnSurfaceVariant
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
