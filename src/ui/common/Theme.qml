import QtQuick
import Tessary.Ui.Assets

// The colour roles and font families of the light and the dark scheme. Main.qml makes the one
// instance and hands it down; `dark` switches the scheme and every colour eases to its new value
// over 200 ms, linearly.
QtObject {
    id: theme

    property bool dark: false

    readonly property int animationDuration: 200

    // Key colours and the roles both schemes name; the rest are tonal fits to them. The colour
    // drawn on a role is `textOn<Role>` (QML reserves names starting with "on" for handlers).
    property color primary: "#F50057"
    property color textOnPrimary: "#FFFFFF"
    property color primaryContainer: dark ? "#B80042" : "#FF6B8F"
    property color textOnPrimaryContainer: dark ? "#FFD9E3" : "#330011"
    property color secondary: "#5E00FF"
    property color textOnSecondary: "#FFFFFF"
    property color secondaryContainer: dark ? "#4600C1" : "#D6BDFF"
    property color textOnSecondaryContainer: dark ? "#E9DDFF" : "#21005D"
    property color tertiary: "#00B8FF"
    property color textOnTertiary: "#FFFFFF"
    property color tertiaryContainer: dark ? "#0090CC" : "#CFEAFF"
    property color textOnTertiaryContainer: dark ? "#CFEAFF" : "#001E29"
    property color error: dark ? "#CF6679" : "#B00020"
    property color textOnError: dark ? "#000000" : "#FFFFFF"
    property color errorContainer: dark ? "#93000A" : "#FFDAD6"
    property color textOnErrorContainer: dark ? "#FFDAD6" : "#410002"
    property color background: dark ? "#14121A" : "#FFFBFC"
    property color surface: dark ? "#1C1920" : "#FFFBFC"
    property color textOnSurface: dark ? "#ECE0E3" : "#201A1C"
    property color surfaceVariant: dark ? "#2E2A33" : "#F3DDE2"
    property color textOnSurfaceVariant: dark ? "#D6C2C7" : "#524347"
    property color outline: dark ? "#9F8C91" : "#847377"
    property color outlineVariant: dark ? "#524347" : "#D6C2C7"
    property color shadow: "#000000"
    // What covers the window under a modal sheet or dialog.
    readonly property color scrim: Qt.rgba(0, 0, 0, 0.5)
    // The application bar: flat, at 90 % opacity.
    property color appBar: dark ? Qt.rgba(10 / 255, 10 / 255, 20 / 255, 0.9) : Qt.rgba(1, 1, 1, 0.9)

    // The families of the fonts compiled into the program (registered before any QML loads).
    readonly property string textFamily: "JetBrains Mono"
    readonly property string codeFamily: "Space Mono"
    readonly property string iconFamily: Icons.fontFamily

    Behavior on primaryContainer { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on textOnPrimaryContainer { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on secondaryContainer { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on textOnSecondaryContainer { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on tertiaryContainer { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on textOnTertiaryContainer { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on error { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on textOnError { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on errorContainer { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on textOnErrorContainer { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on background { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on surface { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on textOnSurface { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on surfaceVariant { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on textOnSurfaceVariant { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on outline { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on outlineVariant { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
    Behavior on appBar { ColorAnimation { duration: theme.animationDuration; easing.type: Easing.Linear } }
}
