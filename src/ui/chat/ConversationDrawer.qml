import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Tessary.Ui.Common
import Tessary.Ui.Assets
import Tessary.Ui.Chat

// The conversation list: a heading, the search field (its hits, title and snippet, take the
// list's place while it holds words; choosing one opens that conversation at the message),
// "Create New Conversation", "Import conversation…", a divider, the conversations newest first (pinned ones on top),
// and the hint how to delete one. It stays open after a selection. Deleting a
// conversation asks first. While it is open the keyboard focus stays inside it, and Esc
// closes it.
Drawer {
    id: drawer

    readonly property Theme theme: Theme.current
    required property ConversationListModel conversations
    required property SearchResultsModel search

    // Opens the drawer with the focus in its search field (Ctrl+F, Ctrl+K).
    function startSearch() {
        drawer.searching = true;
        drawer.open();
        searchField.forceActiveFocus(Qt.ShortcutFocusReason);
        searchField.selectAll();
    }
    property bool searching: false

    edge: Qt.LeftEdge
    // Opened by its button and closed by a tap outside or Esc. It is not interactive, as a drag
    // inside it belongs to the rows, which are swiped away to delete them; a non-interactive
    // drawer ignores Esc and taps outside by itself, so Esc is handled here and the page under
    // it (not blocked: the drawer is not modal) closes it on a tap.
    interactive: false
    modal: false
    dim: true
    Overlay.modeless: Rectangle { color: drawer.theme.scrim }
    focus: true
    width: Math.min(340, Math.round(parent ? parent.width * 0.8 : 340))
    height: parent ? parent.height : 0
    background: Rectangle { color: drawer.theme.surface }

    onOpened: {
        if (drawer.searching)
            searchField.forceActiveFocus(Qt.ShortcutFocusReason);
        else
            create.forceActiveFocus(Qt.TabFocusReason);
        drawer.searching = false;
    }

    // The row waiting for the user's answer, and the row's place in the list.
    property ConversationRow deleting: null
    property int deletingRow: -1

    function askToDelete(row, item) {
        deletingRow = row;
        deleting = item;
        confirm.title = qsTr("Delete \u201c%1\u201d?").arg(item.shownTitle);
        confirm.open();
    }

    // What an export or an import came to, for the page's notices.
    signal notice(string text, bool isError)

    property int exportingRow: -1

    function askToExport(row) {
        exportingRow = row;
        exportDialog.currentFolder = drawer.conversations.fileFolder;
        exportDialog.selectedFile = drawer.conversations.fileIn(drawer.conversations.exportName(row) + ".md");
        exportDialog.open();
    }
    // The save dialog's answer: the file, and whether its JSON filter was chosen.
    function exportTo(file, asJson) {
        const error = drawer.conversations.exportTo(drawer.exportingRow, file, asJson ? "json" : "md");
        drawer.exportingRow = -1;
        drawer.notice(error.length > 0 ? error : qsTr("Conversation exported"), error.length > 0);
    }
    function askToImport() {
        importDialog.currentFolder = drawer.conversations.fileFolder;
        importDialog.open();
    }
    // The open dialog's answer; an imported conversation is opened.
    function importFrom(file) {
        const error = drawer.conversations.importFrom(file);
        drawer.notice(error.length > 0 ? error : qsTr("Conversation imported"), error.length > 0);
        if (error.length === 0)
            drawer.close();
    }

    property int renamingRow: -1

    function askToRename(row, title) {
        renamingRow = row;
        renameField.text = title;
        renameDialog.open();
    }

    contentItem: FocusScope {
        focus: true
        Keys.onEscapePressed: drawer.close()

        // Tab and Shift+Tab go round inside the drawer instead of on to the page behind it:
        // the focus arriving at either end is sent round to the other.
        FocusGuard {
            onReached: drawer.lastFocusable().forceActiveFocus(Qt.BacktabFocusReason)
        }

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.topMargin: Units.gapLarge
            anchors.bottomMargin: Units.gapMedium
            spacing: 0

            Label {
                Layout.leftMargin: Units.gapLarge
                Layout.rightMargin: Units.gapLarge
                text: qsTr("Conversations")
                font.family: drawer.theme.textFamily
                font.pixelSize: Units.textHeadline
                font.bold: true
                color: drawer.theme.textOnSurface
                Accessible.role: Accessible.Heading
            }

            TextField {
                id: searchField
                objectName: "searchField"
                Layout.fillWidth: true
                Layout.leftMargin: Units.gapMedium
                Layout.rightMargin: Units.gapMedium
                Layout.topMargin: Units.gapMedium
                placeholderText: qsTr("Search conversations")
                selectByMouse: true
                Accessible.name: qsTr("Search conversations")
                Accessible.role: Accessible.EditableText
                onTextChanged: drawer.search.query = text
                Keys.onEscapePressed: event => {
                    if (searchField.text.length > 0) {
                        searchField.clear();
                        event.accepted = true;
                    } else {
                        drawer.close();
                    }
                }
                Keys.onDownPressed: if (results.count > 0) results.itemAtIndex(0).forceActiveFocus(Qt.TabFocusReason)
                onAccepted: if (results.count > 0) drawer.openHit(0)
            }

            Button {
                id: create
                objectName: "createConversation"
                Layout.fillWidth: true
                Layout.leftMargin: Units.gapMedium
                Layout.rightMargin: Units.gapMedium
                Layout.topMargin: Units.gapMedium
                flat: true
                focusPolicy: Qt.StrongFocus
                Accessible.name: qsTr("Create New Conversation")
                Accessible.onPressAction: if (create.enabled) create.clicked()
                contentItem: RowLayout {
                    spacing: Units.gap
                    Text {
                        text: Icons.plus
                        font.family: drawer.theme.iconFamily
                        font.pixelSize: Units.iconSmall
                        color: drawer.theme.primary
                    }
                    Label {
                        Layout.fillWidth: true
                        text: qsTr("Create New Conversation")
                        font.family: drawer.theme.textFamily
                        font.bold: true
                        color: drawer.theme.primary
                        elide: Text.ElideRight
                    }
                }
                FocusRing { shown: create.visualFocus }
                onClicked: drawer.conversations.createNew()
            }

            Button {
                id: importButton
                objectName: "importConversation"
                Layout.fillWidth: true
                Layout.leftMargin: Units.gapMedium
                Layout.rightMargin: Units.gapMedium
                flat: true
                focusPolicy: Qt.StrongFocus
                Accessible.name: qsTr("Import conversation…")
                Accessible.onPressAction: if (importButton.enabled) importButton.clicked()
                contentItem: RowLayout {
                    spacing: Units.gap
                    Text {
                        text: Icons.fileInput
                        font.family: drawer.theme.iconFamily
                        font.pixelSize: Units.iconSmall
                        color: drawer.theme.textOnSurfaceVariant
                    }
                    Label {
                        Layout.fillWidth: true
                        text: qsTr("Import conversation…")
                        font.family: drawer.theme.textFamily
                        color: drawer.theme.textOnSurfaceVariant
                        elide: Text.ElideRight
                    }
                }
                FocusRing { shown: importButton.visualFocus }
                onClicked: drawer.askToImport()
            }

            Divider {
            }

            // The hits of the search, in place of the list while there is a query.
            ListView {
                id: results
                objectName: "searchResults"
                visible: searchField.text.trim().length > 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: drawer.search
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Search results")
                ScrollBar.vertical: ScrollBar {}
                delegate: ItemDelegate {
                    id: hit
                    required property int index
                    required property string title
                    required property string snippet
                    objectName: "searchHit-" + index
                    width: ListView.view.width
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: qsTr("%1: %2").arg(title).arg(snippetText.text.replace(/<[^>]*>/g, ""))
                    contentItem: ColumnLayout {
                        spacing: 2
                        Label {
                            Layout.fillWidth: true
                            text: hit.title.length > 0 ? hit.title : qsTr("New Conversation")
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: drawer.theme.textFamily
                            font.bold: true
                            color: drawer.theme.textOnSurface
                        }
                        Label {
                            id: snippetText
                            objectName: "hitSnippet"
                            Layout.fillWidth: true
                            text: hit.snippet
                            textFormat: Text.StyledText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font.family: drawer.theme.textFamily
                            font.pixelSize: Units.textSmall
                            color: drawer.theme.textOnSurfaceVariant
                        }
                    }
                    background: Rectangle {
                        color: hit.down || hit.hovered ? drawer.theme.surfaceVariant : drawer.theme.surface
                        border.width: hit.visualFocus ? 2 : 0
                        border.color: drawer.theme.primary
                    }
                    onClicked: drawer.openHit(hit.index)
                    Keys.onReturnPressed: drawer.openHit(hit.index)
                }
            }
            Label {
                objectName: "noHits"
                visible: results.visible && results.count === 0
                Layout.fillWidth: true
                Layout.leftMargin: Units.gapLarge
                text: qsTr("No conversation holds these words.")
                wrapMode: Text.Wrap
                color: drawer.theme.textOnSurfaceVariant
            }

            ListView {
                id: list
                objectName: "conversationList"
                visible: !results.visible
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: drawer.conversations
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Conversations")
                ScrollBar.vertical: ScrollBar {}

                delegate: ConversationRow {
                    width: ListView.view.width
                    onSelectRequested: row => drawer.conversations.select(row)
                    onDeleteRequested: (row, item) => drawer.askToDelete(row, item)
                    onRenameRequested: (row, title) => drawer.askToRename(row, title)
                    onPinRequested: (row, pinned) => drawer.conversations.setPinned(row, pinned)
                    onExportRequested: row => drawer.askToExport(row)
                }
                // A deleted row has already slid out; the gap it leaves closes.
                displaced: Transition {
                    NumberAnimation { property: "y"; duration: 300; easing.type: Easing.OutCubic }
                }
            }

            Label {
                Layout.fillWidth: true
                Layout.topMargin: Units.gap
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Swipe left to delete conversation")
                font.family: drawer.theme.textFamily
                font.pixelSize: Units.textSmall
                color: drawer.theme.textOnSurfaceVariant
                wrapMode: Text.Wrap
            }
        }

        FocusGuard {
            onReached: searchField.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    // The search model then says which message to show (SearchResultsModel.opened).
    function openHit(row) {
        drawer.search.open(row);
        drawer.close();
    }

    function isInside(item) {
        for (let parent = item; parent; parent = parent.parent)
            if (parent === drawer.contentItem)
                return true;
        return false;
    }
    // The last control of the drawer in Tab order, before the closing guard.
    function lastFocusable() {
        let item = searchField;
        for (let next = searchField.nextItemInFocusChain(true); next && isInside(next) && next !== searchField
             && !(next instanceof FocusGuard); next = next.nextItemInFocusChain(true))
            item = next;
        return item;
    }

    Dialog {
        id: confirm
        objectName: "deleteConversationDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: drawer.theme.scrim }
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(parent ? parent.width - 48 : 400, 420)
        padding: Units.gapHuge
        font.family: drawer.theme.textFamily
        header: Label {
            text: confirm.title
            textFormat: Text.PlainText
            font.family: drawer.theme.textFamily
            font.pixelSize: Units.textTitle
            font.bold: true
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 3
            padding: Units.gapHuge
            bottomPadding: 0
            color: drawer.theme.textOnSurface
        }
        contentItem: ColumnLayout {
            spacing: Units.gapLarge
            Label {
                Layout.fillWidth: true
                text: qsTr("Its messages are deleted with it. This cannot be undone.")
                wrapMode: Text.Wrap
                color: drawer.theme.textOnSurfaceVariant
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: Units.gap
                Button {
                    id: keepButton
                    objectName: "keepConversation"
                    text: qsTr("Cancel")
                    flat: true
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    Accessible.onPressAction: if (keepButton.enabled) keepButton.clicked()
                    FocusRing { shown: keepButton.visualFocus }
                    onClicked: confirm.close()
                }
                Button {
                    id: deleteButton
                    objectName: "confirmDelete"
                    text: qsTr("Delete")
                    highlighted: true
                    font.capitalization: Font.MixedCase
                    Material.accent: drawer.theme.error
                    Accessible.name: text
                    Accessible.onPressAction: if (deleteButton.enabled) deleteButton.clicked()
                    FocusRing { shown: deleteButton.visualFocus }
                    onClicked: {
                        const row = drawer.deletingRow;
                        drawer.deletingRow = -1;
                        confirm.close();
                        drawer.conversations.remove(row);
                    }
                }
            }
        }
        // Nothing is deleted unless asked: the focus starts on Cancel.
        onOpened: keepButton.forceActiveFocus(Qt.TabFocusReason)
        onClosed: {
            if (drawer.deletingRow >= 0 && drawer.deleting)
                drawer.deleting.keep();
            drawer.deletingRow = -1;
            drawer.deleting = null;
            create.forceActiveFocus(Qt.TabFocusReason);
        }
    }

    Dialog {
        id: renameDialog
        objectName: "renameConversationDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: drawer.theme.scrim }
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(parent ? parent.width - 48 : 400, 420)
        padding: Units.gapHuge
        font.family: drawer.theme.textFamily
        title: qsTr("Rename conversation")
        header: Label {
            text: renameDialog.title
            font.family: drawer.theme.textFamily
            font.pixelSize: Units.textTitle
            font.bold: true
            padding: Units.gapHuge
            bottomPadding: 0
            color: drawer.theme.textOnSurface
        }
        function accept() {
            const title = renameField.text.trim();
            if (title.length === 0)
                return;
            drawer.conversations.rename(drawer.renamingRow, title);
            renameDialog.close();
        }
        contentItem: ColumnLayout {
            spacing: Units.gapLarge
            TextField {
                id: renameField
                objectName: "renameField"
                Layout.fillWidth: true
                selectByMouse: true
                maximumLength: 200
                Accessible.name: qsTr("Title")
                onAccepted: renameDialog.accept()
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: Units.gap
                Button {
                    objectName: "cancelRename"
                    text: qsTr("Cancel")
                    flat: true
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: renameDialog.close()
                }
                Button {
                    objectName: "confirmRename"
                    text: qsTr("Rename")
                    highlighted: true
                    enabled: renameField.text.trim().length > 0
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: renameDialog.accept()
                }
            }
        }
        onOpened: {
            renameField.selectAll();
            renameField.forceActiveFocus(Qt.TabFocusReason);
        }
        onClosed: {
            drawer.renamingRow = -1;
            create.forceActiveFocus(Qt.TabFocusReason);
        }
    }

    FileDialog {
        id: exportDialog
        objectName: "exportDialog"
        title: qsTr("Export conversation")
        fileMode: FileDialog.SaveFile
        nameFilters: [qsTr("Markdown, to read (*.md)"), qsTr("JSON, to import again (*.json)")]
        defaultSuffix: selectedNameFilter.index === 1 ? "json" : "md"
        onAccepted: drawer.exportTo(selectedFile, selectedNameFilter.index === 1)
        onRejected: drawer.exportingRow = -1
    }

    FileDialog {
        id: importDialog
        objectName: "importDialog"
        title: qsTr("Import conversation")
        fileMode: FileDialog.OpenFile
        nameFilters: [qsTr("Exported conversations (*.json)"), qsTr("All files (*)")]
        onAccepted: drawer.importFrom(selectedFile)
    }
}
