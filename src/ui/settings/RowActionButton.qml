import QtQuick
import QtQuick.Controls
import Tessary.Ui.Common

// A flat text button beside a settings row ("Sign in", "Cancel", "Sign out"): reached with Tab,
// ringed while focused, named for screen readers by `name` and pressable by them.
Button {
    id: button

    readonly property Theme theme: Theme.current
    required property string name

    flat: true
    focusPolicy: Qt.StrongFocus
    font.capitalization: Font.MixedCase
    Accessible.name: name
    // Qt 6.4's buttons list the Press action of screen readers but do nothing on it.
    Accessible.onPressAction: {
        if (button.enabled)
            button.clicked()
    }

    // In the theme's primary colour, so that it reads as something to press beside the row's text.
    contentItem: Text {
        text: button.text
        font: button.font
        color: button.enabled ? button.theme.primary : button.theme.outline
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    FocusRing {
        shown: button.visualFocus
    }
}
