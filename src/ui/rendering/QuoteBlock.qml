import QtQuick
import Tessary.Ui.Rendering

// A block quote: a bar beside the quote's own blocks.
Item {
    id: block
    objectName: "quoteBlock"

    required property BlockContext context
    required property BlockListModel blocks
    required property int indent

    // The inner list's implicit width is its natural width.
    readonly property real naturalWidth: x + 16 + inner.implicitWidth

    x: indent * 40
    implicitHeight: inner.implicitHeight

    Rectangle {
        width: 4
        height: parent.height
        radius: 2
        color: block.context.theme.outlineVariant
    }

    // Loaded by URL: a quote may hold quotes, and a file cannot hold itself directly.
    Loader {
        id: inner
        x: 16
        width: parent.width - 16
        Component.onCompleted: setSource("BlockList.qml", { context: block.context, blocks: block.blocks })
        onLoaded: item.width = Qt.binding(() => inner.width)
    }
}
