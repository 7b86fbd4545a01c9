import QtQuick
import Tessary.Ui.Common
import QtQuick.Controls

// An icon-only button: a glyph of the icon font, named for screen readers by `name`.
ToolButton {
    id: button

    readonly property Theme theme: Theme.current
    required property string glyph
    required property string name
    property color color: theme.textOnSurface

    contentItem: Text {
        text: button.glyph
        font.family: button.theme.iconFamily
        font.pixelSize: Units.textHeadline
        color: button.enabled ? button.color : button.theme.outline
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    Accessible.name: name
    ToolTip.visible: hovered && name.length > 0
    ToolTip.text: name
    ToolTip.delay: 600
}
