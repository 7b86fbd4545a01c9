import QtQuick
import Qt.labs.qmlmodels
import Tessary.Ui.Rendering

// The blocks of a message, or of a quote inside it, one under another.
Column {
    id: list

    required property BlockContext context
    required property BlockListModel blocks

    spacing: 8

    Repeater {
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
