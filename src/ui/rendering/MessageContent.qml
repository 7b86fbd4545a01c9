import QtQuick
import QtQuick.Controls
import Tessary.Ui.Common
import Tessary.Ui.Rendering
import Tessary.Ui.TextEngines

// One message's content drawn as blocks: prose, code, formulas, tables, quotes and rules. The
// content may grow while it streams; only the blocks that changed are drawn again.
Item {
    id: message

    // The message's original text. An alias of the model's own property rather than a string
    // property of this item: a string property declared in QML keeps its value on the script
    // heap, and a reply's whole text put there on every streamed piece makes the garbage
    // collector run, over every object of the window, every few pieces.
    property alias content: blockModel.content
    readonly property Theme theme: Theme.current
    required property LinkOpener linkOpener
    required property Clipboard clipboard
    required property TextEngines engines

    // The copy button of a code block put its code on the clipboard.
    signal codeCopied()

    // The right-click menu, once it has been asked for.
    property Menu menu: null

    // What the message says as drawn (formulas as their TeX), for screen readers.
    readonly property alias spokenText: blockModel.spokenText

    property alias font: blockContext.font
    property alias textColor: blockContext.textColor

    // Puts the message's original text on the clipboard.
    function copyMessage() {
        clipboard.setText(blockModel.content);
    }

    implicitHeight: blockList.implicitHeight
    // As wide as the widest block would be unwrapped: a bubble fits a short message.
    implicitWidth: blockList.implicitWidth

    BlockContext {
        id: blockContext
        linkOpener: message.linkOpener
        clipboard: message.clipboard
        engines: message.engines
        onCodeCopied: message.codeCopied()
    }

    BlockListModel {
        id: blockModel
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
            // Made on the first right-click: most messages never get one, and a window shows
            // many messages at once.
            if (!message.menu)
                message.menu = menuComponent.createObject(message);
            message.menu.x = point.position.x;
            message.menu.y = point.position.y;
            message.menu.open();
        }
    }

    Component {
        id: menuComponent
        Menu {
            objectName: "messageMenu"
            MenuItem {
                text: qsTr("Copy message")
                Accessible.name: text
                onTriggered: message.copyMessage()
            }
        }
    }
}
