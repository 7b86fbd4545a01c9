import QtQuick
import Tessary.Ui.Common
import QtQuick.Controls

// An icon-only button: a glyph of the icon font, named for screen readers by `name`, with a
// clearly visible ring while it has the keyboard's focus.
ToolButton {
    id: button

    readonly property Theme theme: Theme.current
    required property string glyph
    required property string name
    property color color: theme.textOnSurface

    focusPolicy: Qt.StrongFocus
    contentItem: Text {
        text: button.glyph
        font.family: button.theme.iconFamily
        font.pixelSize: Units.textHeadline
        color: button.enabled ? button.color : button.theme.outline
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    Accessible.name: name
    // Qt 6.4's buttons list the Press action of screen readers but do nothing on it.
    Accessible.onPressAction: {
        if (!button.enabled)
            return
        if (button.checkable)
            button.toggle()
        button.clicked()
    }
    ToolTip.visible: (hovered || visualFocus) && name.length > 0
    ToolTip.text: name
    ToolTip.delay: 600

    FocusRing {
        objectName: "focusRing"
        shown: button.visualFocus
    }
}
