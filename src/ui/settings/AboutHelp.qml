import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessary.Ui.Assets
import Tessary.Ui.Common
import Tessary.Ui.Settings

// The "About & Help" group: the help pages, a mail to us, the transport compatibility guide and
// the licences. Links open only through the link opener.
ColumnLayout {
    id: group

    readonly property Theme theme: Theme.current
    required property LinkOpener linkOpener
    required property SnackBar snackBar
    required property HelpSite helpSite

    signal licensesRequested()

    // A page that cannot be opened says why while this screen is shown.
    function openPage(url) {
        if (!group.linkOpener.openUrl(url))
            group.snackBar.show(group.helpSite.whyNotOpened(url), true)
    }

    // A mail program that cannot be started is reported while this screen is shown.
    function getInTouch() {
        if (group.linkOpener.openUrl(group.helpSite.contactUrl))
            return
        console.info("Could not launch " + group.helpSite.contactUrl)
        group.snackBar.show(qsTr("There was an error in opening general help."), true)
    }

    spacing: 0
    Layout.fillWidth: true

    Label {
        Layout.margins: Units.gapLarge
        Accessible.role: Accessible.Heading
        text: qsTr("About & Help")
        font.bold: true
        font.pixelSize: Units.textHeadline
        color: group.theme.textOnSurface
    }

    SettingsRow {
        objectName: "aboutRow"
        title: qsTr("About Tessary")
        leadingGlyph: Icons.info
        trailingGlyph: Icons.chevronRight
        onClicked: group.openPage(group.helpSite.aboutUrl)
    }
    SettingsRow {
        objectName: "howToUseRow"
        title: qsTr("How to use Tessary")
        leadingGlyph: Icons.circleHelp
        trailingGlyph: Icons.chevronRight
        onClicked: group.openPage(group.helpSite.howToUseUrl)
    }
    CollapsibleSection {
        objectName: "compatibilitySection"
        title: qsTr("MCP Compatibility Table")
        glyph: Icons.table
        content: TextEdit {
            objectName: "compatibilityText"
            leftPadding: Units.gapHuge
            rightPadding: Units.gapHuge
            topPadding: Units.gap
            bottomPadding: Units.gap
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.MarkdownText
            text: AboutTexts.compatibility
            color: group.theme.textOnSurface
            font.family: group.theme.textFamily
            Accessible.name: qsTr("MCP Compatibility Guide")
            Accessible.role: Accessible.StaticText
        }
    }
    SettingsRow {
        objectName: "contactRow"
        title: qsTr("Get in Touch")
        leadingGlyph: Icons.mail
        trailingGlyph: Icons.chevronRight
        onClicked: group.getInTouch()
    }
    SettingsRow {
        objectName: "privacyRow"
        title: qsTr("Privacy Policy")
        leadingGlyph: Icons.shield
        trailingGlyph: Icons.chevronRight
        onClicked: group.openPage(group.helpSite.privacyPolicyUrl)
    }
    SettingsRow {
        objectName: "termsRow"
        title: qsTr("Terms & Conditions")
        leadingGlyph: Icons.fileText
        trailingGlyph: Icons.chevronRight
        onClicked: group.openPage(group.helpSite.termsUrl)
    }
    SettingsRow {
        objectName: "licenseRow"
        title: qsTr("License")
        leadingGlyph: Icons.scale
        trailingGlyph: Icons.chevronRight
        onClicked: group.licensesRequested()
    }
}
