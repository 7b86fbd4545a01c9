import QtQuick
import Tessary.Ui.Common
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

    // Kept as blocks come, change and go rather than found again over every block whenever one
    // changes: while a reply streams, its last block changes with every piece.
    property real naturalWidth: 0
    property Item widestBlock: null

    function blockWidthChanged(block) {
        if (block.naturalWidth >= naturalWidth) {
            widestBlock = block;
            naturalWidth = block.naturalWidth;
        } else if (block === widestBlock) {
            measureBlocks();
        }
    }

    function measureBlocks() {
        let widest = null;
        for (let i = 0; i < blockRepeater.count; ++i) {
            const block = blockRepeater.itemAt(i);
            if (block && (!widest || block.naturalWidth > widest.naturalWidth))
                widest = block;
        }
        widestBlock = widest;
        naturalWidth = widest ? widest.naturalWidth : 0;
    }

    BlockColumn {
        id: column
        width: list.width
        spacing: Units.gap

        Repeater {
            id: blockRepeater
            model: list.blocks
            onItemAdded: (index, block) => {
                block.naturalWidthChanged.connect(() => list.blockWidthChanged(block));
                list.blockWidthChanged(block);
            }
            onItemRemoved: (index, block) => {
                if (block === list.widestBlock)
                    Qt.callLater(list.measureBlocks);
            }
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
