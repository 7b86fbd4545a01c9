import QtQuick
import Tessary.Ui.Rendering

// Paragraphs, headings, lists or a table: read-only rich text whose links open through the
// link opener.
TextEdit {
    id: prose
    objectName: "proseBlock"

    required property BlockContext context
    required property string html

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
    Accessible.name: getText(0, length)

    onLinkActivated: (link) => context.linkOpener.openUrl(link)

    HoverHandler {
        cursorShape: prose.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
