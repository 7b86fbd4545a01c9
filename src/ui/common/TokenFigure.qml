import QtQuick
import QtQuick.Controls
import Tessary.Ui.Common

// A token figure ("≈ 1,234 tokens"), with what it means in a tooltip and for screen readers.
// `warning` draws it in the error colour (a server that takes too much of the model's context).
Label {
    id: figure

    readonly property Theme theme: Theme.current
    property string hint
    property bool warning: false

    visible: text.length > 0
    textFormat: Text.PlainText
    font.pixelSize: Units.textSmall
    color: warning ? theme.error : theme.textOnSurfaceVariant
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.description: hint

    HoverHandler {
        id: hover
    }
    ToolTip.visible: hover.hovered && hint.length > 0
    ToolTip.text: hint
    ToolTip.delay: 600
}
