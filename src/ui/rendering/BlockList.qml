import QtQuick
import Qt.labs.qmlmodels
import Tessary.Ui.Rendering

// The blocks of a message, or of a quote inside it, one under another. Its implicit width is
// the widest block's natural width: a short message needs no wide bubble.
Item {
    id: list

    required property BlockContext context
    required property BlockListModel blocks

    implicitWidth: naturalWidth
    implicitHeight: column.implicitHeight

    readonly property real naturalWidth: {
        void list.itemGeneration; // re-read when a block's item comes or goes
        let widest = 0;
        for (let i = 0; i < blockRepeater.count; ++i) {
            const item = blockRepeater.itemAt(i);
            if (item)
                widest = Math.max(widest, item.naturalWidth);
        }
        return widest;
    }

    property int itemGeneration: 0

    Column {
        id: column
        width: list.width
        spacing: 8

        Repeater {
            id: blockRepeater
            model: list.blocks
            onItemAdded: list.itemGeneration++
            onItemRemoved: list.itemGeneration++
            delegate: DelegateChooser {
                role: "kind"
                DelegateChoice {
                    roleValue: BlockKind.Prose
                    ProseBlock { context: list.context; width: list.width }
                }
                DelegateChoice {
                    roleValue: BlockKind.Table
                    ProseBlock { context: list.context; width: list.width }
                }
                DelegateChoice {
                    roleValue: BlockKind.Code
                    CodeBlock { context: list.context; width: list.width - x }
                }
                DelegateChoice {
                    roleValue: BlockKind.Math
                    MathBlock { context: list.context; width: list.width - x }
                }
                DelegateChoice {
                    roleValue: BlockKind.Quote
                    QuoteBlock { context: list.context; width: list.width - x }
                }
                DelegateChoice {
                    roleValue: BlockKind.Rule
                    RuleBlock { context: list.context; width: list.width - x }
                }
            }
        }
    }
}
