import QtQuick
import QtQuick.Controls
import Tessary.Ui.Common

// The tools the running MCP servers offer: one entry per server, its name in bold and spaced,
// then each tool's name in bold and its description. Choosing an entry only closes the menu.
Menu {
    id: menu

    readonly property Theme theme: Theme.current
    required property var entries

    // As wide as the window allows, up to 420; the menu's parent is only its small button.
    width: Math.min(420, parent && parent.Overlay.overlay ? parent.Overlay.overlay.width - 24 : 420)

    Repeater {
        model: menu.entries
        MenuItem {
            id: entry
            required property var modelData
            required property int index
            objectName: "toolsEntry" + index
            width: menu.width
            Accessible.name: modelData.server
            Accessible.description: toolsLabel.text
            contentItem: Column {
                spacing: Units.gapSmall
                Label {
                    width: entry.availableWidth
                    text: entry.modelData.server
                    textFormat: Text.PlainText
                    font.family: menu.theme.textFamily
                    font.bold: true
                    font.letterSpacing: 2.0
                    color: menu.theme.textOnSurface
                    wrapMode: Text.Wrap
                }
                Label {
                    id: toolsLabel
                    width: entry.availableWidth
                    text: entry.modelData.toolsText
                    textFormat: Text.RichText
                    font.family: menu.theme.textFamily
                    font.pixelSize: Units.textSmall
                    color: menu.theme.textOnSurfaceVariant
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
