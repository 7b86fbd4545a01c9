import QtQuick
import Tessary.Ui.Common
import Tessary.Ui.TextEngines

// What every block of a message draws with, handed down from MessageContent to each delegate.
QtObject {
    id: context

    readonly property Theme theme: Theme.current
    required property LinkOpener linkOpener
    required property Clipboard clipboard
    required property TextEngines engines

    // The font of prose; formulas inside it take its size.
    property font font: Qt.font({ family: theme.textFamily, pixelSize: Units.textReading })
    property color textColor: theme.textOnSurface

    // The rich-text style sheet every prose and table block starts with.
    readonly property string styleSheet: "<style>"
        + "p, ul, ol, h1, h2, h3, h4, h5, h6 { margin-top: 0px; margin-bottom: 0px; }"
        + "li p { margin-bottom: 4px; }"
        + "code { font-family: '" + theme.codeFamily + "'; background-color: " + theme.outlineVariant + "; }"
        + "a { color: " + theme.primary + "; }"
        + "th { background-color: " + theme.outlineVariant + "; }"
        + "table { border-color: " + theme.outline + "; }"
        + "</style>"
    // The rich-text style sheet of highlighted code: the colours of the highlight classes, and
    // the code font (rich text's own for <pre> is a generic monospace).
    readonly property string codeStyleSheet: "<style>"
        + engines.highlighter.styleSheet(theme.dark)
        + "pre { font-family: '" + theme.codeFamily + "'; margin: 0px; }"
        + "</style>"

    // A code block's copy button put its code on the clipboard.
    signal codeCopied()
}
