import QtQuick
import QtQuick.Controls
import Tessary.Ui.Common
import Tessary.Ui.Rendering
import Tessary.Ui.TextEngines

// One message's content drawn as blocks: prose, code, formulas, tables, quotes and rules. The
// content may grow while it streams; only the blocks that changed are drawn again.
Item {
    id: message

    required property string content
    required property Theme theme
    required property LinkOpener linkOpener
    required property Clipboard clipboard
    required property TextEngines engines

    // The copy button of a code block put its code on the clipboard.
    signal codeCopied()

    property alias font: blockContext.font
    property alias textColor: blockContext.textColor

    // Puts the message's original text on the clipboard.
    function copyMessage() {
        clipboard.setText(content);
    }

    implicitHeight: blockList.implicitHeight
    // As wide as the widest block would be unwrapped: a bubble fits a short message.
    implicitWidth: blockList.implicitWidth

    BlockContext {
        id: blockContext
        theme: message.theme
        linkOpener: message.linkOpener
        clipboard: message.clipboard
        engines: message.engines
        onCodeCopied: message.codeCopied()
    }

    BlockListModel {
        id: blockModel
        content: message.content
        engines: message.engines
        textColor: blockContext.textColor
        errorColor: message.theme.error
        fontPixelSize: blockContext.font.pixelSize
        devicePixelRatio: Screen.devicePixelRatio
    }

    BlockList {
        id: blockList
        width: message.width
        context: blockContext
        blocks: blockModel
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => {
            menu.x = point.position.x;
            menu.y = point.position.y;
            menu.open();
        }
    }

    Menu {
        id: menu
        MenuItem {
            text: qsTr("Copy message")
            Accessible.name: text
            onTriggered: message.copyMessage()
        }
    }
}
