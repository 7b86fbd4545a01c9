import QtQuick
import QtQuick.Controls
import Tessary.Ui.Assets
import Tessary.Ui.Common
import Tessary.Ui.Rendering

// A code block in inverted colours: the language and a copy button above the code, which
// scrolls sideways instead of wrapping.
Rectangle {
    id: block
    objectName: "codeBlock"

    required property BlockContext context
    required property string source
    required property string language
    required property string highlighted
    required property int indent

    readonly property Theme theme: context.theme
    // The longest line, or the header, whichever is wider.
    readonly property real naturalWidth: x + Math.max(codeText.implicitWidth + 24, 200)

    x: indent * 40
    implicitHeight: header.height + code.height + 8
    radius: Units.radius
    color: theme.textOnSurface

    Item {
        id: header
        width: parent.width
        height: 40

        Text {
            anchors.left: parent.left
            anchors.leftMargin: Units.gapMedium
            anchors.verticalCenter: parent.verticalCenter
            // A fence with no language still gets a header, or the copy button floats alone.
            text: block.language.length > 0 ? block.language : qsTr("code")
            opacity: block.language.length > 0 ? 1 : 0.7
            font.family: block.theme.codeFamily
            font.bold: true
            font.letterSpacing: 2.4
            font.pixelSize: 13
            color: block.theme.surface
        }

        IconButton {
            objectName: "copyCode"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            glyph: Icons.copy
            name: qsTr("Copy code")
            color: block.theme.surface
            onClicked: {
                block.context.clipboard.setText(block.source);
                block.context.codeCopied();
            }
        }
    }

    Flickable {
        id: code
        objectName: "codeView"
        anchors.top: header.bottom
        x: 12
        width: parent.width - 24
        height: codeText.implicitHeight + (scrollBar.visible ? scrollBar.height : 0)
        contentWidth: codeText.implicitWidth
        contentHeight: codeText.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.horizontal: ScrollBar {
            id: scrollBar
            policy: code.contentWidth > code.width ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        TextEdit {
            id: codeText
            text: block.highlighted.length > 0
                  ? block.context.codeStyleSheet + "<pre>" + block.highlighted + "</pre>"
                  : block.source
            textFormat: block.highlighted.length > 0 ? TextEdit.RichText : TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.NoWrap
            color: block.theme.surface
            selectionColor: block.theme.primary
            selectedTextColor: block.theme.textOnPrimary
            font.family: block.theme.codeFamily
            font.pixelSize: Units.textBody
            Accessible.role: Accessible.StaticText
            Accessible.name: block.source
        }
    }
}
