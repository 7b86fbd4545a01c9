import QtQuick
import Tessary.Ui.Rendering

// Paragraphs, headings, lists or a table: read-only rich text whose links open through the
// link opener.
TextEdit {
    id: prose
    objectName: "proseBlock"

    required property BlockContext context
    required property string html

    // As wide as the text would be without wrapping.
    readonly property real naturalWidth: implicitWidth

    text: context.styleSheet + html
    textFormat: TextEdit.RichText
    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    color: context.textColor
    selectionColor: context.theme.primaryContainer
    selectedTextColor: context.theme.textOnPrimaryContainer
    font: context.font

    Accessible.role: Accessible.StaticText
    Accessible.name: formulas.text

    FormulaImages {
        id: formulas
        document: prose.textDocument
        engines: prose.context.engines
    }

    // The text sets the pointer's shape itself (an I-beam, a pointing hand over a link): a hover
    // handler here as well would add its own work, on every block, to the hover position Qt
    // delivers again after each frame that changed an item.
    onLinkActivated: (link) => context.linkOpener.openUrl(link)
}
