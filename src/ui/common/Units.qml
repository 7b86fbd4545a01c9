pragma Singleton
import QtQuick

// The sizes and spacings of every screen, named once. Constants only: the window's look is
// fixed by these numbers and the theme's colours.
QtObject {
    // Spacing, margins and padding, on a 4-pixel grid.
    readonly property int hairline: 1
    readonly property int gapTiny: 2
    readonly property int gapSmall: 4
    readonly property int gap: 8
    readonly property int gapMedium: 12
    readonly property int gapLarge: 16
    readonly property int gapHuge: 24
    readonly property int gapSection: 32

    // Corner radii.
    readonly property int radiusSmall: 4
    readonly property int radius: 8
    readonly property int radiusLarge: 16

    // Text sizes in pixels.
    readonly property int textSmall: 12
    readonly property int textBody: 14
    readonly property int textReading: 15
    readonly property int textTitle: 18
    readonly property int textHeadline: 20

    // Icons and the controls that hold them.
    readonly property int iconSmall: 18
    readonly property int icon: 20
    readonly property int buttonHeight: 40
    readonly property int touchTarget: 44
    readonly property int rowHeight: 56
}
