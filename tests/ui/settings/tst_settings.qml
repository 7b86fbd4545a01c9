import QtQuick
import QtQuick.Controls
import QtTest
import Tessary.Ui.Common
import Tessary.Ui.Settings
import Tessary.Test

Item {
    // The theme every item below inherits; changes of scheme apply at once in tests.
    Theme.current: Theme {
        id: testTheme
        animationDuration: 0
    }
    id: root
    width: 900
    height: 1400


    StackView { id: stack; anchors.fill: parent }

    Component {
        id: pageComponent
        SettingsPage {
            themeSettings: Rig.themeSettings
            llmSettings: Rig.llmSettings
            mcpSettings: Rig.mcpSettings
            toolAccess: Rig.toolAccess
            linkOpener: Rig.linkOpener
            helpSite: Rig.helpSite
            licenses: Rig.licenses
            onBackRequested: stack.pop()
        }
    }

    TestCase {
        id: test
        name: "Settings"
        when: windowShown

        property var page: null

        function init() {
            // A click in the last test and one here would make a double click.
            wait(Qt.styleHints.mouseDoubleClickInterval + 50)
            Rig.reset()
            page = stack.push(pageComponent, {}, StackView.Immediate)
            verify(page)
            waitForRendering(page)
        }
        function cleanup() {
            stack.clear(StackView.Immediate)
            page = null
        }

        function item(name, from) {
            const found = findChild(from || page, name)
            verify(found, "no item named " + name)
            return found
        }
        // The delegates named `name` that exist now, in their layout order.
        function items(name, from) {
            settle()
            const out = []
            const visit = node => {
                for (let i = 0; i < node.children.length; ++i) {
                    const child = node.children[i]
                    if (child.objectName === name)
                        out.push(child)
                    visit(child)
                }
            }
            visit(from || page)
            return out.sort((a, b) => a.mapToItem(root, 0, 0).y - b.mapToItem(root, 0, 0).y)
        }
        // Layouts place new delegates when the next frame is polished; clicks need their places.
        function settle() {
            wait(20)
        }
        // Through the keyboard: section headers are buttons for it too.
        function expand(section) {
            const header = item("sectionHeader", item(section))
            header.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryVerify(() => item(section).expanded)
            settle()
        }
        function typeText(field, text) {
            field.forceActiveFocus()
            for (const c of text)
                keyClick(c)
        }
        function click(name, from) {
            settle()
            const target = item(name, from)
            target.forceActiveFocus()
            mouseClick(target)
        }
        function openSheet(rowName, sheetName) {
            click(rowName)
            const sheet = item(sheetName)
            tryCompare(sheet, "opened", true)
            settle()
            return sheet
        }
        function chooseProvider(sheet, index) {
            const box = item("providerBox", sheet.contentItem)
            box.forceActiveFocus()
            for (let i = 0; i <= index; ++i)
                keyClick(Qt.Key_Down)
            compare(box.currentIndex, index)
            return box
        }

        function test_sectionsStartCollapsedAndExpandOnTheirHeader() {
            for (const [section, title, row] of [["appearanceSection", "Appearance", "modeSYSTEM"],
                                                 ["llmSection", "LLM", "addLlmRow"],
                                                 ["mcpSection", "MCP Servers", "addMcpRow"]]) {
                const header = item("sectionHeader", item(section))
                compare(header.Accessible.name, title)
                compare(findChild(page, row), null, title + " built while collapsed")
                expand(section)
                verify(findChild(page, row))
                mouseClick(header)
                tryCompare(item(section), "expanded", false)
            }
        }

        function test_appearanceSendsTheChosenMode() {
            expand("appearanceSection")
            compare(item("modeSYSTEM").checked, true)
            compare(item("modeLIGHT").text, "LIGHT")
            const dark = item("modeDARK")
            click("modeDARK")
            tryCompare(Rig.themeSettings, "mode", ThemeSettings.Dark)
            compare(item("modeDARK").checked, true)
            compare(item("modeSYSTEM").checked, false)
        }

        function test_addLlm_data() {
            return [
                { tag: "openai", index: 0 }, { tag: "claude", index: 1 }, { tag: "deepseek", index: 2 },
                { tag: "ollama", index: 3 }, { tag: "grok", index: 4 }
            ]
        }
        function test_addLlm(data) {
            expand("llmSection")
            const sheet = openSheet("addLlmRow", "addLlmSheet")
            const box = item("providerBox", sheet.contentItem)
            compare(box.model, ["openai", "claude", "deepseek", "ollama", "grok"])
            compare(box.displayText, "Provider")
            chooseProvider(sheet, data.index)
            const modelBox = item("modelBox", sheet.contentItem)
            typeText(modelBox.contentItem, "model-x")
            const key = item("apiKeyField", sheet.contentItem)
            compare(key.echoMode, TextInput.Password)
            typeText(key, "sk-1")
            compare(item("urlField", sheet.contentItem).placeholderText, Rig.llmSettings.defaultUrl(data.tag))
            click("addLlmButton", sheet.contentItem)
            tryCompare(sheet, "visible", false)
            tryVerify(() => Rig.llmConfigs().length === 1)
            compare(JSON.parse(Rig.llmConfigs()[0]),
                    { name: data.tag, model: "model-x", provider: data.tag, apiKey: "sk-1", url: "" })
            // The row shows the name and model, never the key.
            const rows = items("llmRow")
            compare(rows.length, 1)
            compare(rows[0].title, data.tag)
            compare(rows[0].subtitle, "model-x")
            verify(rows[0].Accessible.name.indexOf("sk-1") < 0)
        }

        function test_addLlmWithNothingChosenSendsEmptyTexts() {
            expand("llmSection")
            const sheet = openSheet("addLlmRow", "addLlmSheet")
            click("addLlmButton", sheet.contentItem)
            tryVerify(() => Rig.llmConfigs().length === 1)
            compare(JSON.parse(Rig.llmConfigs()[0]), { name: "", model: "", provider: "", apiKey: "", url: "" })
        }

        function test_showKeyToggle() {
            expand("llmSection")
            const sheet = openSheet("addLlmRow", "addLlmSheet")
            chooseProvider(sheet, 0)
            const toggle = item("showKeyButton", sheet.contentItem)
            compare(toggle.Accessible.name, "Show API key")
            click("showKeyButton", sheet.contentItem)
            compare(item("apiKeyField", sheet.contentItem).echoMode, TextInput.Normal)
        }

        function test_listedModelFromTheProvider() {
            const base = Rig.serveModels(200, '{"data":[{"id":"served-model"},{"id":"gpt-4o"}]}')
            verify(base.length > 0)
            expand("llmSection")
            const sheet = openSheet("addLlmRow", "addLlmSheet")
            chooseProvider(sheet, 0)
            typeText(item("apiKeyField", sheet.contentItem), "sk-9")
            typeText(item("urlField", sheet.contentItem), base)
            keyClick(Qt.Key_Return)
            const modelBox = item("modelBox", sheet.contentItem)
            modelBox.forceActiveFocus()
            // The catalogue's models first, then the listed ones not already offered.
            tryCompare(modelBox, "model", ["gpt-4o", "gpt-4o-mini", "served-model"], 10000)
            compare(Rig.modelRequestPath(Rig.modelRequests() - 1), "/v1/models")
            compare(Rig.modelRequestHeader(Rig.modelRequests() - 1, "authorization"), "Bearer sk-9")
            tryCompare(item("listingMark", sheet.contentItem), "visible", false)
            for (let i = 0; i < 3; ++i)
                keyClick(Qt.Key_Down)
            compare(modelBox.editText, "served-model")
            click("addLlmButton", sheet.contentItem)
            tryVerify(() => Rig.llmConfigs().length === 1)
            compare(JSON.parse(Rig.llmConfigs()[0]).model, "served-model")
            compare(JSON.parse(Rig.llmConfigs()[0]).url, base)
        }

        function test_listingFailsQuietly() {
            const base = Rig.serveModels(401, '{"error":{"message":"bad key"}}')
            expand("llmSection")
            const sheet = openSheet("addLlmRow", "addLlmSheet")
            chooseProvider(sheet, 3)
            typeText(item("urlField", sheet.contentItem), base)
            keyClick(Qt.Key_Return)
            tryVerify(() => Rig.modelRequests() > 0 && !Rig.llmSettings.listingModels, 10000)
            compare(Rig.modelRequestPath(0), "/api/tags")
            const modelBox = item("modelBox", sheet.contentItem)
            compare(modelBox.count, 0)
            typeText(modelBox.contentItem, "llama3")
            click("addLlmButton", sheet.contentItem)
            tryVerify(() => Rig.llmConfigs().length === 1)
            compare(JSON.parse(Rig.llmConfigs()[0]).model, "llama3")
            compare(page.snackBar.text, "")
        }

        function test_sheetKeepsItsBuffersButNoPreselection() {
            expand("llmSection")
            let sheet = openSheet("addLlmRow", "addLlmSheet")
            chooseProvider(sheet, 1)
            typeText(item("modelBox", sheet.contentItem).contentItem, "kept-model")
            typeText(item("apiKeyField", sheet.contentItem), "kept-key")
            sheet.close()
            tryCompare(sheet, "visible", false)
            sheet = openSheet("addLlmRow", "addLlmSheet")
            const box = item("providerBox", sheet.contentItem)
            compare(box.currentIndex, -1)
            compare(box.displayText, "Provider")
            compare(item("modelBox", sheet.contentItem).currentIndex, -1)
            compare(item("modelBox", sheet.contentItem).editText, "kept-model")
            compare(item("apiKeyField", sheet.contentItem).text, "kept-key")
            click("addLlmButton", sheet.contentItem)
            tryVerify(() => Rig.llmConfigs().length === 1)
            compare(JSON.parse(Rig.llmConfigs()[0]).provider, "claude")
        }

        // Tapping a row selects it; every row with the selected model carries the mark.
        function test_selectionMarksEveryRowWithTheModel() {
            Rig.addLlm("a", "m1")
            Rig.addLlm("b", "m1")
            Rig.addLlm("c", "m2")
            tryVerify(() => Rig.llmConfigs().length === 3)
            expand("llmSection")
            let rows = items("llmRow")
            compare(rows.length, 3)
            compare(rows.map(r => r.trailingGlyph.length > 0), [false, false, true])
            mouseClick(rows[0])
            tryVerify(() => Rig.selectedLlm().name === "a")
            rows = items("llmRow")
            tryVerify(() => items("llmRow").map(r => r.trailingGlyph.length > 0).join() === "true,true,false")
            verify(items("llmRow")[1].Accessible.checked)
            click("clearLlmRow")
            tryVerify(() => Rig.llmConfigs().length === 0)
            tryVerify(() => items("llmRow").length === 0)
        }

        function test_addMcpWithEnvironmentThenClear() {
            expand("mcpSection")
            const sheet = openSheet("addMcpRow", "addMcpSheet")
            const body = sheet.contentItem
            typeText(item("nameField", body), "everything")
            typeText(item("commandField", body), Rig.everythingCommand())
            typeText(item("argumentsField", body), Rig.everythingArguments())
            for (const [name, value] of [["ALPHA", "1"], ["BETA", "2"], ["ALPHA", "3"], ["API_TOKEN", "t0k"]]) {
                typeText(item("envNameField", body), name)
                typeText(item("envValueField", body), value)
                click("addVariableButton", body)
                compare(item("envNameField", body).text, "")
            }
            // No process can take a variable without a name, or with "=" in it.
            for (const name of ["", "A=B"]) {
                typeText(item("envNameField", body), name)
                typeText(item("envValueField", body), "x")
                compare(item("addVariableButton", body).enabled, false)
                for (const field of [item("envNameField", body), item("envValueField", body)]) {
                    field.forceActiveFocus()
                    field.selectAll()
                    keyClick(Qt.Key_Backspace)
                }
            }
            let variables = items("variableRow", body)
            compare(variables.map(r => r.title), ["ALPHA", "BETA", "API_TOKEN"])
            compare(variables[0].subtitle, "3")
            verify(variables[2].subtitle.indexOf("t0k") < 0)
            const remove = item("removeVariableButton", variables[1])

            compare(remove.Accessible.name, "Remove BETA")
            mouseClick(remove)
            tryVerify(() => items("variableRow", body).length === 2)
            click("addMcpButton", body)
            tryCompare(sheet, "visible", false)
            tryVerify(() => items("mcpRow").length === 1, 60000)
            const row = items("mcpRow")[0]
            compare(row.title, "everything")
            verify(Number(row.subtitle) > 0)
            compare(row.leading, row.subtitle)
            verify(row.trailingGlyph.length > 0)
            const servers = JSON.parse(Rig.mcpServers())
            compare(servers.everything.command, "node")
            compare(JSON.stringify(servers.everything.args), JSON.stringify(Rig.everythingArguments().split(",")))
            compare(JSON.stringify(servers.everything.env), '{"ALPHA":"3","API_TOKEN":"t0k"}')
            // The buffers and the variables stay for the next opening.
            const again = openSheet("addMcpRow", "addMcpSheet")
            compare(item("nameField", again.contentItem).text, "everything")
            compare(items("variableRow", again.contentItem).length, 2)
            again.close()
            tryCompare(again, "visible", false)
            click("clearMcpRow")
            tryVerify(() => items("mcpRow").length === 0)
            tryVerify(() => Rig.mcpServers() === "{}")
        }

        function addServer(name, command, args) {
            const sheet = openSheet("addMcpRow", "addMcpSheet")
            const body = sheet.contentItem
            for (const [field, text] of [["nameField", name], ["commandField", command], ["argumentsField", args]]) {
                item(field, body).forceActiveFocus()
                item(field, body).selectAll()
                keyClick(Qt.Key_Backspace)
                typeText(item(field, body), text)
            }
            click("addMcpButton", body)
            tryCompare(sheet, "visible", false)
        }

        // A running server's row opens its tool access rule; the "Tool access" section lists it
        // with Revoke, says when the server it was set for has been replaced, and Revoke all
        // empties it.
        function test_serverRuleAndToolAccessSection() {
            compare(item("sectionHeader", item("toolAccessSection")).Accessible.name, "Tool access")
            expand("toolAccessSection")
            verify(item("toolAccessEmpty").visible)
            verify(!item("revokeAllButton").visible)
            expand("mcpSection")
            addServer("everything", Rig.everythingCommand(), Rig.everythingArguments())
            tryVerify(() => items("mcpRow").length === 1, 60000)

            click("mcpRow")
            const sheet = item("serverRuleSheet")
            tryCompare(sheet, "opened", true)
            const body = sheet.contentItem
            compare(item("ruleTitle", body).text, "Tool access for everything")
            verify(item("ruleAsk", body).checked)
            compare(item("ruleReadOnly", body).Accessible.name, "Allow read-only tools without asking")
            verify(!item("ruleReadOnly", body).checked)
            click("ruleBlockAll", body)
            tryVerify(() => items("toolAccessRow").length === 1)
            verify(item("ruleBlockAll", body).checked)
            verify(!item("ruleReadOnly", body).enabled) // only asking leaves something to trust hints for
            compare(item("entryTitle", items("toolAccessRow")[0]).text, "All tools of everything")
            verify(item("entryScope", items("toolAccessRow")[0]).text.startsWith("block all tools · Set "))
            click("ruleAsk", body)
            tryVerify(() => items("toolAccessRow").length === 0) // asking is the default, kept as no rule
            click("ruleReadOnly", body)
            tryVerify(() => items("toolAccessRow").length === 1)
            verify(item("ruleReadOnly", body).checked)
            sheet.close()
            tryCompare(sheet, "visible", false)

            const row = items("toolAccessRow")[0]
            const revoke = item("revokeButton", row)
            compare(revoke.Accessible.name, "Revoke")
            compare(revoke.Accessible.description, "Revoke the rule for everything: allow read-only tools without asking")
            mouseClick(revoke)
            tryVerify(() => items("toolAccessRow").length === 0)
            verify(item("toolAccessEmpty").visible)

            // The rule was set for this command line; the same name with another one does not inherit it.
            click("mcpRow")
            tryCompare(sheet, "opened", true)
            click("ruleAllowAll", sheet.contentItem)
            tryVerify(() => items("toolAccessRow").length === 1)
            sheet.close()
            tryCompare(sheet, "visible", false)
            addServer("everything", Rig.everythingCommand(), Rig.everythingArguments() + ",--unused")
            tryVerify(() => item("entryScope", items("toolAccessRow")[0]).text.indexOf("no longer applies") > 0, 60000)
            compare(item("revokeAllButton").Accessible.name, "Revoke all")
            click("revokeAllButton")
            tryVerify(() => items("toolAccessRow").length === 0)
        }

        // An HTTP URL takes headers: values hidden unless asked, a name that HTTP cannot carry
        // refused, the same name (in any case) replaced; the server starts with them stored.
        function test_addHttpServerWithHeaders() {
            expand("mcpSection")
            const sheet = openSheet("addMcpRow", "addMcpSheet")
            const body = sheet.contentItem
            typeText(item("nameField", body), "remote")
            typeText(item("commandField", body), "npx")
            verify(!item("headerFields", body).visible)
            item("commandField", body).selectAll()
            typeText(item("commandField", body), Rig.everythingHttpUrl())
            verify(item("headerFields", body).visible)
            const value = item("headerValueField", body)
            compare(value.echoMode, TextInput.Password)
            for (const [name, text] of [["Authorization", "Bearer t0k"], ["X-Team", "blue"], ["authorization", "Bearer t1k"]]) {
                typeText(item("headerNameField", body), name)
                typeText(value, text)
                click("addHeaderButton", body)
                compare(item("headerNameField", body).text, "")
            }
            typeText(item("headerNameField", body), "Bad Name")
            typeText(value, "x")
            compare(item("addHeaderButton", body).enabled, false)
            for (const field of [item("headerNameField", body), value]) {
                field.forceActiveFocus()
                field.selectAll()
                keyClick(Qt.Key_Backspace)
            }
            let rows = items("headerRow", body)
            compare(rows.map(r => r.title), ["authorization", "X-Team"])
            verify(rows.every(r => r.subtitle.indexOf("t1k") < 0 && r.subtitle.indexOf("blue") < 0))
            click("showHeaderValuesButton", body)
            compare(value.echoMode, TextInput.Normal)
            compare(items("headerRow", body)[1].subtitle, "blue")
            const remove = item("removeHeaderButton", items("headerRow", body)[1])
            compare(remove.Accessible.name, "Remove X-Team")
            mouseClick(remove)
            tryVerify(() => items("headerRow", body).length === 1)
            click("addMcpButton", body)
            tryCompare(sheet, "visible", false)
            tryVerify(() => items("mcpRow").length === 1, 60000)
            compare(items("mcpRow")[0].title, "remote")
            compare(JSON.stringify(JSON.parse(Rig.mcpServers()).remote.headers), '{"authorization":"Bearer t1k"}')
            click("clearMcpRow")
            tryVerify(() => Rig.mcpServers() === "{}")
        }

        function test_serverThatCannotStartShowsTheNotice() {
            expand("mcpSection")
            const sheet = openSheet("addMcpRow", "addMcpSheet")
            typeText(item("nameField", sheet.contentItem), "broken")
            typeText(item("commandField", sheet.contentItem), "/nonexistent/tessary-test-server")
            click("addMcpButton", sheet.contentItem)
            // The server's own failure first, then that none started, each in turn.
            tryVerify(() => page.snackBar.text.startsWith("broken: "), 30000, page.snackBar.text)
            compare(page.snackBar.isError, true)
            tryCompare(page.snackBar, "text", "No MCP client found", 10000)
            compare(page.snackBar.isError, true)
            compare(items("mcpRow").length, 0)
        }

        function test_errorsWhileClosedAreNotShownLater() {
            stack.clear(StackView.Immediate)
            Rig.mcpSettings.addServer("broken", "/nonexistent/tessary-test-server", "", [], [])
            tryVerify(() => !Rig.mcpSettings.loading && Rig.mcpServers() === "{}", 30000)
            wait(100)
            page = stack.push(pageComponent, {}, StackView.Immediate)
            wait(100)
            compare(page.snackBar.text, "")
        }

        function test_aboutRowsOpenTheirLinks_data() {
            return [
                { tag: "about", row: "aboutRow", url: "https://help.example/public/index.html" },
                { tag: "how to use", row: "howToUseRow", url: "https://help.example/public/index.html#how-to-use" },
                { tag: "privacy", row: "privacyRow", url: "https://help.example/privacy-policy.html" },
                { tag: "terms", row: "termsRow", url: "https://help.example/terms-and-conditions.html" },
                { tag: "contact", row: "contactRow", url: "mailto:hello@help.example?subject=Tessary" }
            ]
        }
        function test_aboutRowsOpenTheirLinks(data) {
            Rig.linksOpen = true
            const row = item(data.row)
            verify(row.trailingGlyph.length > 0 && row.leadingGlyph.length > 0)
            mouseClick(row)
            compare(Rig.openedUrls, [data.url])
            compare(page.snackBar.text, "")
        }

        function test_getInTouchFailureIsReported() {
            Rig.linksOpen = false
            const row = item("contactRow")
            mouseClick(row)
            compare(Rig.openedUrls.length, 1)
            compare(page.snackBar.text, "There was an error in opening general help.")
            compare(page.snackBar.isError, true)
            // A web page that does not open is not reported.
            page.snackBar.clear()
            mouseClick(item("privacyRow"))
            compare(page.snackBar.text, "")
        }

        function test_compatibilityTableHasItsTwoColumns() {
            const lines = AboutTexts.compatibility.split("\n")
            compare(lines.length, 43)
            compare(lines[42], "")
            compare(lines[0], "# MCP Compatibility Guide")
            compare(findChild(page, "compatibilityText"), null)
            const section = item("compatibilitySection")
            const header = item("sectionHeader", section)
            mouseClick(header)
            const text = item("compatibilityText")
            compare(Rig.tableHeader(text.textDocument), ["Platform", "Transport Methods"])
            compare(Rig.tableRows(text.textDocument), 7)
            // The header is a button for the keyboard too.
            header.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryCompare(section, "expanded", false)
            compare(stack.depth, 1)
        }

        function test_licensePageAndBack() {
            item("licenseRow").clicked()
            tryCompare(stack, "depth", 2)
            tryCompare(stack, "busy", false)
            // Every library built in, each with its licence text behind a tap.
            const list = item("licenseList", stack.currentItem)
            verify(Rig.licenses.count > 5)
            tryCompare(list, "count", Rig.licenses.count)
            const first = item("licenseEntry", list)
            compare(item("licenseText", first).visible, false)
            mouseClick(item("licenseHeader", first))
            tryCompare(item("licenseText", first), "visible", true)
            verify(item("licenseText", first).text.length > 100)
            mouseClick(item("licenseBackButton", stack.currentItem))
            tryCompare(stack, "depth", 1)
            compare(stack.currentItem, page)
        }

        function test_versionLine() {
            const line = item("versionLine")
            compare(line.text, "Tessary v(Alpha 0.0.1)")
            compare(line.font.bold, true)
            compare(line.horizontalAlignment, Text.AlignHCenter)
        }
    }
}
