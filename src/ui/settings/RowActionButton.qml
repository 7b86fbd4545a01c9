import QtQuick
import QtQuick.Controls
import Tessary.Ui.Common

// A flat text button beside a settings row ("Sign in", "Cancel", "Sign out"): reached with Tab,
// ringed while focused, named for screen readers by `name` and pressable by them.
Button {
    id: button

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

    FocusRing {
        shown: button.visualFocus
    }
}
