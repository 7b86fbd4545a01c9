import QtQuick
import Tessary.Ui.Common
import Qt.labs.qmlmodels
import Tessary.Ui.Rendering

// The blocks of a message, or of a quote inside it, one under another. Its implicit width is
// the widest block's natural width (the column keeps it): a short message needs no wide bubble.
Item {
    id: list

    required property BlockContext context
    required property BlockListModel blocks

    implicitWidth: column.naturalWidth
    implicitHeight: column.implicitHeight

    BlockColumn {
        id: column
        width: list.width
        spacing: Units.gap

        Repeater {
            id: blockRepeater
            model: list.blocks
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
