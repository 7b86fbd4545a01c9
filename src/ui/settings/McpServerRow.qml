import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common
import Tessary.Ui.Settings

// One configured MCP server in the settings: its name and how its start went (starting, its
// number of tools, or why it failed: one line, the rest under "Details"), with Retry (after a
// failure), Edit and Remove. A server that wants a sign-in says so with "Sign in"; while the
// sign-in page is open in the browser it waits with "Cancel"; a signed-in server offers
// "Sign out". The row itself opens the server's tool access rule. Its switch turns the server off
// (kept, not started) and on, "Restart" starts it again, and "Tools" unfolds its tools, each with
// a switch: a tool switched off is never offered to the model. Beside the server and each tool,
// what it takes of each request in tokens (the server: its tools that are switched on).
ColumnLayout {
    id: server

    readonly property Theme theme: Theme.current
    required property string serverName
    required property int toolCount
    required property int serverStatus
    required property string failureReason
    required property string failureDetails
    required property bool signedIn
    required property bool serverOn
    required property var serverTools
    required property string serverTokens
    required property string heavyNote
    property string tokensHint

    signal ruleRequested()
    signal retryRequested()
    signal editRequested()
    signal removeRequested()
    signal signInRequested()
    signal cancelSignInRequested()
    signal signOutRequested()
    signal switched(bool on)
    signal restartRequested()
    signal toolSwitched(string tool, bool on)

    readonly property bool failed: serverStatus === ServerPhase.Failed
    readonly property bool needsSignIn: serverStatus === ServerPhase.SignInRequired
    readonly property bool waitingForBrowser: serverStatus === ServerPhase.WaitingForBrowser
    readonly property bool hasDetails: (failed || needsSignIn) && failureDetails.length > 0
    readonly property bool off: serverStatus === ServerPhase.Off
    property bool toolsShown: false
    readonly property string statusText: off ? qsTr("Off")
                                         : serverStatus === ServerPhase.Starting ? qsTr("Starting\u2026")
                                         : waitingForBrowser ? qsTr("Waiting for the browser\u2026")
                                         : needsSignIn ? (failureReason.length > 0 ? qsTr("Sign-in failed: %1").arg(failureReason)
                                                                                   : qsTr("Sign-in required"))
                                         : failed ? qsTr("Failed: %1").arg(failureReason)
                                         : qsTr("%n tool(s)", "", toolCount)
    property bool detailsShown: false
    // The button that takes the keyboard focus when it shows (see "Sign in" below).
    property Item focusAfterSwap: null

    function takeFocusAfterSwap(button) {
        if (button.visible && focusAfterSwap === button) {
            focusAfterSwap = null
            button.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    Layout.fillWidth: true
    Layout.leftMargin: Units.gap
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        spacing: 0
        SettingsRow {
            objectName: "mcpRow"
            title: server.serverName
            subtitle: server.statusText
            leading: server.toolCount > 0 ? String(server.toolCount) : ""
            leadingGlyph: server.failed ? Icons.circleAlert : server.needsSignIn || server.waitingForBrowser ? Icons.lock : ""
            trailingGlyph: server.toolCount > 0 ? Icons.server : ""
            Accessible.description: qsTr("Opens the tool access rule")
            onClicked: server.ruleRequested()
        }
        TokenFigure {
            objectName: "serverTokens"
            text: server.heavyNote.length > 0 ? server.serverTokens + " \u2014 " + server.heavyNote : server.serverTokens
            hint: server.tokensHint
            warning: server.heavyNote.length > 0
        }
        Switch {
            objectName: "serverSwitch"
            checked: server.serverOn
            Accessible.name: server.serverName
            Accessible.description: qsTr("Switches the server on or off")
            onToggled: server.switched(checked)
        }
        RowActionButton {
            objectName: "restartServerButton"
            visible: !server.off && !server.failed && !server.needsSignIn && !server.waitingForBrowser
            text: qsTr("Restart")
            name: qsTr("Restart %1").arg(server.serverName)
            onClicked: server.restartRequested()
        }
        // "Sign in" and "Cancel" take each other's place once the controller has moved on: the
        // keyboard focus follows to the button that replaced the pressed one instead of falling
        // out of the page with the hidden button.
        RowActionButton {
            id: signInButton
            objectName: "signInButton"
            visible: server.needsSignIn
            text: qsTr("Sign in")
            name: qsTr("Sign in to %1").arg(server.serverName)
            onClicked: {
                server.focusAfterSwap = activeFocus ? cancelSignInButton : null
                server.signInRequested()
            }
            onVisibleChanged: server.takeFocusAfterSwap(this)
        }
        RowActionButton {
            id: cancelSignInButton
            objectName: "cancelSignInButton"
            visible: server.waitingForBrowser
            text: qsTr("Cancel")
            name: qsTr("Cancel the sign-in to %1").arg(server.serverName)
            onClicked: {
                server.focusAfterSwap = activeFocus ? signInButton : null
                server.cancelSignInRequested()
            }
            onVisibleChanged: server.takeFocusAfterSwap(this)
        }
        RowActionButton {
            objectName: "signOutButton"
            visible: server.signedIn && !server.waitingForBrowser
            text: qsTr("Sign out")
            name: qsTr("Sign out of %1").arg(server.serverName)
            onClicked: server.signOutRequested()
        }
        IconButton {
            objectName: "retryServerButton"
            visible: server.failed
            glyph: Icons.refreshCw
            name: qsTr("Retry %1").arg(server.serverName)
            onClicked: server.retryRequested()
        }
        IconButton {
            objectName: "editServerButton"
            glyph: Icons.pencil
            name: qsTr("Edit %1").arg(server.serverName)
            onClicked: server.editRequested()
        }
        IconButton {
            objectName: "removeServerButton"
            glyph: Icons.trash2
            name: qsTr("Remove %1").arg(server.serverName)
            onClicked: server.removeRequested()
        }
    }

    Button {
        id: toolsButton
        objectName: "toolsButton"
        Layout.leftMargin: 48
        visible: server.serverTools.length > 0
        flat: true
        text: qsTr("Tools")
        font.capitalization: Font.MixedCase
        onClicked: server.toolsShown = !server.toolsShown
        AccessibleExpansion {
            target: toolsButton
            name: qsTr("Tools of %1").arg(server.serverName)
            expanded: server.toolsShown
            onPressed: server.toolsShown = !server.toolsShown
        }
        FocusRing {
            shown: toolsButton.visualFocus
        }
    }
    Repeater {
        model: server.toolsShown ? server.serverTools : []
        RowLayout {
            id: toolRow
            required property var modelData
            Layout.fillWidth: true
            Layout.leftMargin: Units.gapSection + Units.gapHuge
            Layout.rightMargin: Units.gapLarge
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    Layout.fillWidth: true
                    text: toolRow.modelData.name
                    elide: Text.ElideRight
                    color: server.theme.textOnSurface
                }
                Label {
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: toolRow.modelData.description
                    elide: Text.ElideRight
                    font.pixelSize: Units.textSmall
                    color: server.theme.textOnSurfaceVariant
                }
            }
            TokenFigure {
                objectName: "toolTokens"
                text: toolRow.modelData.tokens
                hint: server.tokensHint
            }
            Switch {
                objectName: "toolSwitch"
                checked: toolRow.modelData.on
                Accessible.name: toolRow.modelData.name
                Accessible.description: qsTr("Offers the tool to the model, or not")
                onToggled: server.toolSwitched(toolRow.modelData.name, checked)
            }
        }
    }

    Button {
        id: detailsButton
        objectName: "detailsButton"
        Layout.leftMargin: 48
        visible: server.hasDetails
        flat: true
        text: qsTr("Details")
        font.capitalization: Font.MixedCase
        onClicked: server.detailsShown = !server.detailsShown
        AccessibleExpansion {
            target: detailsButton
            name: qsTr("Details of the failure of %1").arg(server.serverName)
            expanded: server.detailsShown
            onPressed: server.detailsShown = !server.detailsShown
        }
        FocusRing {
            shown: detailsButton.visualFocus
        }
    }
    TextEdit {
        objectName: "failureDetails"
        Layout.fillWidth: true
        Layout.leftMargin: Units.gapSection + Units.gapHuge
        Layout.rightMargin: Units.gapLarge
        Layout.bottomMargin: Units.gap
        visible: server.hasDetails && server.detailsShown
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        text: server.failureDetails
        color: server.theme.textOnSurfaceVariant
        font.family: server.theme.codeFamily
        font.pixelSize: Units.textSmall
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
