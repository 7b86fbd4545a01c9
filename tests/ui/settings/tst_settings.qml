import QtQuick
import QtQuick.Controls
import QtTest
import Tessary.Ui.Common
import Tessary.Ui.Settings
import Tessary.Test

Item {
    id: root
    width: 900
    height: 1400

    // The theme every item below inherits; changes of scheme apply at once in tests.
    Theme.current: Theme {
        id: testTheme
        animationDuration: 0
    }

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
            // From no choice, the first Down chooses the first provider.
            const steps = index - box.currentIndex
            for (let i = 0; i < Math.abs(steps); ++i)
                keyClick(steps > 0 ? Qt.Key_Down : Qt.Key_Up)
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
            tryCompare(Rig.themeSettings, "mode", ThemeMode.Dark)
            compare(item("modeDARK").checked, true)
            compare(item("modeSYSTEM").checked, false)
        }

        // WCAG contrast ratio of two colours.
        function contrast(a, b) {
            const channel = x => x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4)
            const luminance = c => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
            const l1 = luminance(a), l2 = luminance(b)
            return (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05)
        }
        function test_noticeActionContrast_data() {
            return [
                { tag: "light", dark: false, error: false }, { tag: "light, error", dark: false, error: true },
                { tag: "dark", dark: true, error: false }, { tag: "dark, error", dark: true, error: true }
            ]
        }
        // A notice's text and its action read against the notice (WCAG AA) in both themes.
        function test_noticeActionContrast(data) {
            testTheme.dark = data.dark
            page.snackBar.clear()
            page.snackBar.show("guarded: Sign-in required", data.error, "Sign in", () => {})
            tryCompare(page.snackBar, "actionText", "Sign in")
            const action = item("snackBarAction", page.snackBar)
            const background = page.snackBar.background.color
            const ratio = contrast(action.contentItem.color, background)
            testTheme.dark = false
            page.snackBar.clear()
            verify(ratio >= 4.5, "action contrast " + ratio.toFixed(2))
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
            verify(item("urlField", sheet.contentItem).placeholderText.startsWith("http"))
            click("addLlmButton", sheet.contentItem)
            tryCompare(sheet, "visible", false)
            tryVerify(() => Rig.llmConfigs().length === 1)
            // New configurations take the provider's native tool calling.
            compare(JSON.parse(Rig.llmConfigs()[0]),
                    { name: data.tag, model: "model-x", provider: data.tag, apiKey: "sk-1", url: "",
                      toolCalling: "native" })
            // The row shows the name and model, never the key.
            const rows = items("llmRow")
            compare(rows.length, 1)
            compare(rows[0].title, data.tag)
            compare(rows[0].subtitle, "model-x")
            verify(rows[0].Accessible.name.indexOf("sk-1") < 0)
        }

        // Tool calling for every provider; thinking only where the provider has it (Claude's
        // with a budget, the local server's with the model's own default).
        function test_toolCallingAndThinking_data() {
            return [
                { tag: "openai in the prompt", provider: 0, prompt: true, thinking: -1, budgetSteps: 0,
                  stored: { toolCalling: "prompt" } },
                { tag: "deepseek has no thinking option", provider: 2, prompt: false, thinking: -1, budgetSteps: 0,
                  stored: { toolCalling: "native" } },
                { tag: "claude thinking with a budget", provider: 1, prompt: false, thinking: 1, budgetSteps: 2,
                  stored: { toolCalling: "native", thinkingBudget: 6144 } },
                { tag: "claude thinking off", provider: 1, prompt: false, thinking: 0, budgetSteps: 0,
                  stored: { toolCalling: "native" } },
                { tag: "ollama default", provider: 3, prompt: false, thinking: 0, budgetSteps: 0,
                  stored: { toolCalling: "native" } },
                { tag: "ollama off", provider: 3, prompt: false, thinking: 1, budgetSteps: 0,
                  stored: { toolCalling: "native", thinkingBudget: 0 } },
                { tag: "ollama on", provider: 3, prompt: true, thinking: 2, budgetSteps: 0,
                  stored: { toolCalling: "prompt", thinkingBudget: 4096 } },
            ]
        }
        function test_toolCallingAndThinking(data) {
            expand("llmSection")
            const sheet = openSheet("addLlmRow", "addLlmSheet")
            chooseProvider(sheet, data.provider)
            typeText(item("modelBox", sheet.contentItem).contentItem, "m")
            typeText(item("apiKeyField", sheet.contentItem), "k")
            // The provider's listing ends (here refused) and may change the sheet's layout.
            tryCompare(sheet.draft, "listing", false)
            settle()
            compare(item("toolCallingNative", sheet.contentItem).checked, true)
            compare(item("toolCallingPrompt", sheet.contentItem).checked, false)
            if (data.prompt) {
                click("toolCallingPrompt", sheet.contentItem)
                compare(item("toolCallingNative", sheet.contentItem).checked, false)
            }
            const thinking = item("thinkingBox", sheet.contentItem)
            const budget = item("thinkingBudgetBox", sheet.contentItem)
            compare(thinking.visible, data.thinking >= 0)
            if (data.thinking >= 0) {
                compare(thinking.Accessible.name, "Thinking")
                compare(thinking.currentIndex, 0)
                thinking.forceActiveFocus()
                for (let i = 0; i < data.thinking; ++i)
                    keyClick(Qt.Key_Down)
                compare(thinking.currentIndex, data.thinking)
            }
            compare(budget.visible, "thinkingBudget" in data.stored && data.provider === 1)
            if (budget.visible) {
                compare(budget.value, 4096)
                budget.forceActiveFocus()
                for (let i = 0; i < data.budgetSteps; ++i)
                    keyClick(Qt.Key_Up)
            }
            click("addLlmButton", sheet.contentItem)
            tryVerify(() => Rig.llmConfigs().length === 1)
            const stored = JSON.parse(Rig.llmConfigs()[0])
            compare(stored.toolCalling, data.stored.toolCalling)
            compare(stored.thinkingBudget, data.stored.thinkingBudget)
        }

        // A configuration stored before the choice existed keeps the prompt form when edited,
        // until the user chooses; a thinking choice made for one provider is not kept for another.
        function test_editKeepsToolCalling() {
            Rig.addLlm("a", "m1")
            tryVerify(() => Rig.llmConfigs().length === 1)
            verify(!("toolCalling" in JSON.parse(Rig.llmConfigs()[0])))
            expand("llmSection")
            click("editLlmButton", items("llmRow")[0].parent)
            let sheet = item("addLlmSheet")
            tryCompare(sheet, "opened", true)
            compare(item("toolCallingPrompt", sheet.contentItem).checked, true)
            compare(item("toolCallingNative", sheet.contentItem).checked, false)
            compare(item("thinkingBox", sheet.contentItem).currentText, "Model's default")
            const modelBox = item("modelBox", sheet.contentItem)
            modelBox.contentItem.selectAll()
            typeText(modelBox.contentItem, "m2")
            click("addLlmButton", sheet.contentItem)
            tryCompare(sheet, "visible", false)
            tryVerify(() => JSON.parse(Rig.llmConfigs()[0]).model === "m2")
            verify(!("toolCalling" in JSON.parse(Rig.llmConfigs()[0])))

            click("editLlmButton", items("llmRow")[0].parent)
            sheet = item("addLlmSheet")
            tryCompare(sheet, "opened", true)
            click("toolCallingNative", sheet.contentItem)
            const thinking = item("thinkingBox", sheet.contentItem)
            thinking.forceActiveFocus()
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(thinking.currentText, "On")
            // Moved to a provider without the option: nothing of it is stored.
            chooseProvider(sheet, 0)
            compare(thinking.visible, false)
            typeText(item("apiKeyField", sheet.contentItem), "sk-2")
            click("addLlmButton", sheet.contentItem)
            tryCompare(sheet, "visible", false)
            tryVerify(() => JSON.parse(Rig.llmConfigs()[0]).provider === "openai")
            const stored = JSON.parse(Rig.llmConfigs()[0])
            compare(stored.toolCalling, "native")
            verify(!("thinkingBudget" in stored))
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
            tryVerify(() => Rig.modelRequests() > 0 && !sheet.draft.listing, 10000)
            compare(Rig.modelRequestPath(0), "/api/tags")
            const modelBox = item("modelBox", sheet.contentItem)
            compare(modelBox.count, 0)
            typeText(modelBox.contentItem, "llama3")
            click("addLlmButton", sheet.contentItem)
            tryVerify(() => Rig.llmConfigs().length === 1)
            compare(JSON.parse(Rig.llmConfigs()[0]).model, "llama3")
            compare(page.snackBar.text, "")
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
            const remove = item("removeButton", variables[1])

            compare(remove.Accessible.name, "Remove BETA")
            mouseClick(remove)
            tryVerify(() => items("variableRow", body).length === 2)
            click("addMcpButton", body)
            tryCompare(sheet, "visible", false)
            tryVerify(() => items("mcpRow").length === 1 && items("mcpRow")[0].subtitle.endsWith(" tools"), 60000)
            const row = items("mcpRow")[0]
            compare(row.title, "everything")
            verify(parseInt(row.subtitle) > 0)
            compare(row.leading, String(parseInt(row.subtitle)))
            verify(row.trailingGlyph.length > 0)
            const servers = JSON.parse(Rig.mcpServers())
            compare(servers.everything.command, "node")
            compare(JSON.stringify(servers.everything.args), JSON.stringify(Rig.everythingArguments().split(",")))
            compare(JSON.stringify(servers.everything.env), '{"ALPHA":"3","API_TOKEN":"t0k"}')
            // The next opening starts empty.
            const again = openSheet("addMcpRow", "addMcpSheet")
            compare(item("nameField", again.contentItem).text, "")
            compare(items("variableRow", again.contentItem).length, 0)
            again.close()
            tryCompare(again, "visible", false)
            click("clearMcpRow")
            tryVerify(() => items("mcpRow").length === 0)
            tryVerify(() => Rig.mcpServers() === "{}")
            compare(page.snackBar.text, "All MCP servers cleared.")
            compare(page.snackBar.actionText, "Undo")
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
            tryVerify(() => items("mcpRow").length === 1 && items("mcpRow")[0].subtitle.endsWith(" tools"), 60000)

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

        // A pasted configuration of two servers: the preview (a refused server blocks the import),
        // the placeholder's field, then each server's switch, its tools' switches and the export.
        function test_importSwitchesAndExport() {
            expand("mcpSection")
            compare(item("importMcpRow").title, "Import servers")
            compare(item("exportMcpRow").title, "Export servers")
            const sheet = openSheet("importMcpRow", "importMcpSheet")
            const body = sheet.contentItem
            const args = JSON.stringify(Rig.everythingArguments().split(","))
            const everything = '"everything": {"command": "node", "args": ' + args + ', "env": {"KEY": "${KEY}"}}'
            item("importText", body).text = '{"mcpServers": {' + everything + ', "broken": {"args": []}}}'
            tryVerify(() => items("previewRow", body).length === 2)
            compare(items("previewRow", body)[0].Accessible.name, "everything: New")
            verify(items("previewRow", body)[1].Accessible.name.startsWith("broken: Refused: line 1: "))
            verify(!item("importButton", body).enabled)
            item("importText", body).text = '{"mcpServers": {' + everything
                + ', "remote": {"url": "http://127.0.0.1:1/mcp", "headers": {"Authorization": "Bearer ${TOKEN}"}}}}'
            tryVerify(() => items("placeholderField", body).length === 2)
            verify(!item("importButton", body).enabled)
            compare(items("placeholderField", body).map(f => f.Accessible.name), ["KEY", "TOKEN"])
            typeText(items("placeholderField", body)[0], "k3y")
            typeText(items("placeholderField", body)[1], "t0k")
            tryVerify(() => item("importButton", body).enabled)
            click("importButton", body)
            tryCompare(sheet, "visible", false)
            tryVerify(() => items("mcpRow").length === 2)
            const servers = JSON.parse(Rig.mcpServers())
            compare(servers.everything.env.KEY, "k3y")
            compare(servers.remote.headers.Authorization, "Bearer t0k")
            tryVerify(() => items("mcpRow")[0].subtitle.endsWith(" tools"), 60000)
            const tools = parseInt(items("mcpRow")[0].subtitle)

            // Off keeps the configuration and stops the server; on starts it again.
            const serverSwitch = items("serverSwitch")[0]
            compare(serverSwitch.Accessible.name, "everything")
            mouseClick(serverSwitch)
            tryCompare(items("mcpRow")[0], "subtitle", "Off")
            verify(JSON.parse(Rig.mcpServers()).everything !== undefined)
            mouseClick(items("serverSwitch")[0])
            tryVerify(() => items("mcpRow")[0].subtitle === tools + " tools", 60000)
            compare(items("restartServerButton")[0].Accessible.name, "Restart everything")

            // A tool switched off is no longer counted among those offered.
            click("toolsButton")
            tryVerify(() => items("toolSwitch").length === tools)
            const echo = items("toolSwitch").find(s => s.Accessible.name === "echo")
            verify(echo.checked)
            // What each tool takes of each request, and the server: the sum of those switched on.
            const figure = text => parseInt(text.replace(/[^\d]/g, ""))
            tryVerify(() => items("toolTokens").length === tools
                      && items("toolTokens").every(f => /^\u2248 [\d,]+ tokens$/.test(f.text)), 30000)
            const serverTokens = items("serverTokens")[0]
            tryVerify(() => serverTokens.text.length > 0)
            compare(figure(serverTokens.text), items("toolTokens").reduce((sum, f) => sum + figure(f.text), 0))
            verify(serverTokens.Accessible.description.includes("approximate for models with other tokenizers"))
            const before = figure(serverTokens.text)
            const echoTokens = figure(items("toolTokens")[items("toolSwitch").indexOf(echo)].text)
            mouseClick(echo)
            tryVerify(() => items("mcpRow")[0].subtitle === (tools - 1) + " tools")
            tryVerify(() => figure(items("serverTokens")[0].text) === before - echoTokens)
            // Against a selected model of 8,192 tokens these tools take more than their share.
            verify(!items("serverTokens")[0].warning, "no model selected: no size to hold them against")
            Rig.addLlm("small", "gpt-4", "openai")
            tryVerify(() => items("serverTokens")[0].warning)
            verify(items("serverTokens")[0].text.endsWith(" \u2014 Takes more than 10% of the model's context"))

            const exporting = openSheet("exportMcpRow", "exportMcpSheet")
            const text = item("exportText", exporting.contentItem)
            verify(text.text.indexOf("${KEY}") > 0)
            verify(text.text.indexOf("k3y") < 0 && text.text.indexOf("t0k") < 0)
            click("includeSecrets", exporting.contentItem)
            tryVerify(() => text.text.indexOf("k3y") > 0)
            exporting.close()
            tryCompare(exporting, "visible", false)
            click("clearMcpRow")
            tryVerify(() => Rig.mcpServers() === "{}")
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
            const remove = item("removeButton", items("headerRow", body)[1])
            compare(remove.Accessible.name, "Remove X-Team")
            mouseClick(remove)
            tryVerify(() => items("headerRow", body).length === 1)
            click("addMcpButton", body)
            tryCompare(sheet, "visible", false)
            tryVerify(() => items("mcpRow").length === 1 && items("mcpRow")[0].subtitle.endsWith(" tools"), 60000)
            compare(items("mcpRow")[0].title, "remote")
            compare(JSON.stringify(JSON.parse(Rig.mcpServers()).remote.headers), '{"authorization":"Bearer t1k"}')
            click("clearMcpRow")
            tryVerify(() => Rig.mcpServers() === "{}")
        }

        // A server behind a sign-in: it waits for the user, the browser is opened only on
        // "Sign in" (BROWSER: here a command that never answers, then curl following the
        // redirect), a waiting sign-in can be cancelled, and "Sign out" brings the wait back.
        function test_serverBehindASignInSignsInAndOut() {
            expand("mcpSection")
            const url = Rig.signInServerUrl()
            Rig.setBrowserCommand("true")
            const sheet = openSheet("addMcpRow", "addMcpSheet")
            const body = sheet.contentItem
            typeText(item("nameField", body), "guarded")
            typeText(item("commandField", body), url)
            // The client of a registration made beforehand waits under "Advanced".
            verify(!item("clientIdField", body).visible)
            const advanced = item("advancedButton", body)
            verify(advanced.visible)
            advanced.forceActiveFocus()
            keyClick(Qt.Key_Space)
            verify(item("clientIdField", body).visible)
            compare(Rig.accessibleOf(advanced).expanded, true)
            compare(item("clientSecretField", body).echoMode, TextInput.Password)
            compare(Rig.accessibleOf(item("clientIdField", body)).name, "OAuth client ID")
            click("addMcpButton", body)
            tryCompare(sheet, "visible", false)

            tryVerify(() => items("mcpRow").length === 1 && items("mcpRow")[0].subtitle === "Sign-in required", 30000,
                      items("mcpRow").length ? items("mcpRow")[0].subtitle : "")
            // The start's summary offers the sign-in as well.
            tryVerify(() => page.snackBar.text === "guarded: Sign-in required", 10000, page.snackBar.text)
            compare(page.snackBar.actionText, "Sign in")
            compare(Rig.signInPagesAsked(), 0)
            const server = items("mcpRow")[0].parent.parent
            const signIn = item("signInButton", server)
            verify(signIn.visible)
            compare(Rig.accessibleOf(signIn).name, "Sign in to guarded")
            verify(!item("signOutButton", server).visible)
            verify(!item("retryServerButton", server).visible)

            // A browser that never comes back: the row waits, and Cancel ends the wait.
            signIn.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryCompare(items("mcpRow")[0], "subtitle", "Waiting for the browser\u2026", 10000)
            const cancel = item("cancelSignInButton", server)
            verify(cancel.visible)
            verify(!signIn.visible)
            compare(Rig.accessibleOf(cancel).name, "Cancel the sign-in to guarded")
            // The keyboard focus moved to the button that replaced the pressed one, and back.
            tryVerify(() => cancel.activeFocus, 5000)
            keyClick(Qt.Key_Space)
            tryCompare(items("mcpRow")[0], "subtitle", "Sign-in required", 10000)
            tryVerify(() => signIn.activeFocus, 5000)

            // A browser that follows the page's redirect: signed in, the tools appear.
            Rig.setBrowserCommand("")
            page.snackBar.clear()
            click("signInButton", server)
            tryCompare(items("mcpRow")[0], "subtitle", "1 tool", 30000)
            const signOut = item("signOutButton", server)
            verify(signOut.visible)
            compare(Rig.accessibleOf(signOut).name, "Sign out of guarded")
            verify(!item("signInButton", server).visible)

            signOut.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryCompare(items("mcpRow")[0], "subtitle", "Sign-in required", 10000)
            verify(item("signInButton", server).visible)
            verify(!item("signOutButton", server).visible)
            // Revoked at the server (refresh and access token); one sign-in page was read.
            compare(Rig.tokensRevoked(), 2)
            compare(Rig.signInPagesAsked(), 1)
            verify(JSON.parse(Rig.mcpServers()).guarded.oauth === undefined)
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
            verify(page.snackBar.text.indexOf("Exception") < 0, page.snackBar.text)
            tryCompare(page.snackBar, "text", "No MCP client found", 10000)
            compare(page.snackBar.isError, true)
            // It stays listed, failed, with what was typed.
            compare(items("mcpRow").length, 1)
            verify(items("mcpRow")[0].subtitle.startsWith("Failed: "))
        }

        function test_errorsWhileClosedAreNotShownLater() {
            stack.clear(StackView.Immediate)
            Rig.mcpSettings.draft.setName("broken")
            Rig.mcpSettings.draft.setCommand("/nonexistent/tessary-test-server")
            verify(Rig.mcpSettings.addDraft())
            tryVerify(() => !Rig.mcpSettings.loading, 30000)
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
            // A web page that does not open says why.
            page.snackBar.clear()
            mouseClick(item("privacyRow"))
            compare(page.snackBar.text, "Could not open https://help.example/privacy-policy.html: no web browser is set up on this computer.")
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

        // ---- sheets open empty; add stays disabled with the reason shown ----

        function test_addLlmWaitsForWhatItNeeds() {
            expand("llmSection")
            const sheet = openSheet("addLlmRow", "addLlmSheet")
            const button = item("addLlmButton", sheet.contentItem)
            const problem = item("addLlmProblem", sheet.contentItem)
            compare(button.enabled, false)
            compare(problem.text, "Choose a provider.")
            compare(button.Accessible.description, "Choose a provider.")
            chooseProvider(sheet, 0)
            compare(problem.text, "Choose or type a model.")
            typeText(item("modelBox", sheet.contentItem).contentItem, "gpt-4o")
            compare(problem.text, "Enter the API key: openai needs one.")
            compare(button.enabled, false)
            // Pressing it anyway stores nothing.
            mouseClick(button)
            compare(Rig.llmConfigs().length, 0)
            // A model on another address (a gateway, a local server) may need no key.
            typeText(item("urlField", sheet.contentItem), "http://127.0.0.1:9/")
            compare(problem.text, "")
            compare(problem.visible, false)
            compare(button.enabled, true)
            item("urlField", sheet.contentItem).selectAll()
            keyClick(Qt.Key_Backspace)
            compare(button.enabled, false)
            typeText(item("apiKeyField", sheet.contentItem), "sk-1")
            compare(button.enabled, true)
            // The local server needs no key at all.
            chooseProvider(sheet, 3)
            compare(item("apiKeyField", sheet.contentItem).label, "API Key (optional)")
        }

        // Each opening starts empty: nothing of the model added before (nor of one typed and
        // left) is offered again.
        function test_addLlmSheetOpensEmpty() {
            expand("llmSection")
            let sheet = openSheet("addLlmRow", "addLlmSheet")
            chooseProvider(sheet, 0)
            typeText(item("modelBox", sheet.contentItem).contentItem, "gpt-4o-mini")
            typeText(item("apiKeyField", sheet.contentItem), "sk-first")
            typeText(item("urlField", sheet.contentItem), "http://127.0.0.1:9")
            click("addLlmButton", sheet.contentItem)
            tryCompare(sheet, "visible", false)
            tryVerify(() => Rig.llmConfigs().length === 1)
            for (let round = 0; round < 2; ++round) {
                sheet = openSheet("addLlmRow", "addLlmSheet")
                const box = item("providerBox", sheet.contentItem)
                compare(box.currentIndex, -1)
                compare(box.displayText, "Provider")
                chooseProvider(sheet, 1)
                compare(item("modelBox", sheet.contentItem).editText, "")
                compare(item("apiKeyField", sheet.contentItem).text, "")
                compare(item("urlField", sheet.contentItem).text, "")
                typeText(item("apiKeyField", sheet.contentItem), "left-behind")
                sheet.close()
                tryCompare(sheet, "visible", false)
            }
        }

        // A row's edit button opens the sheet filled with that model; saving replaces it in its
        // place; its remove button removes only it.
        function test_editAndRemoveOneModel() {
            Rig.addLlm("a", "m1")
            Rig.addLlm("b", "m2")
            tryVerify(() => Rig.llmConfigs().length === 2)
            expand("llmSection")
            const edit = item("editLlmButton", items("llmRow")[0].parent)
            compare(edit.Accessible.name, "Edit a m1")
            click("editLlmButton", items("llmRow")[0].parent)
            const sheet = item("addLlmSheet")
            tryCompare(sheet, "opened", true)
            compare(item("providerBox", sheet.contentItem).currentText, "ollama")
            const modelBox = item("modelBox", sheet.contentItem)
            compare(modelBox.editText, "m1")
            modelBox.contentItem.selectAll()
            typeText(modelBox.contentItem, "m9")
            compare(item("addLlmButton", sheet.contentItem).text, "Save")
            click("addLlmButton", sheet.contentItem)
            tryCompare(sheet, "visible", false)
            tryVerify(() => JSON.parse(Rig.llmConfigs()[0]).model === "m9")
            compare(Rig.llmConfigs().length, 2)
            compare(JSON.parse(Rig.llmConfigs()[1]).model, "m2")
            click("removeLlmButton", items("llmRow")[1].parent)
            tryVerify(() => Rig.llmConfigs().length === 1)
            compare(JSON.parse(Rig.llmConfigs()[0]).model, "m9")
        }

        function test_clearLlmOffersUndo() {
            Rig.addLlm("a", "m1")
            Rig.addLlm("b", "m2")
            tryVerify(() => Rig.llmConfigs().length === 2)
            Rig.llmSettings.select(0)
            tryVerify(() => Rig.selectedLlm().name === "a")
            expand("llmSection")
            click("clearLlmRow")
            tryVerify(() => Rig.llmConfigs().length === 0)
            compare(page.snackBar.text, "All LLMs cleared.")
            compare(page.snackBar.actionText, "Undo")
            mouseClick(item("snackBarAction", page.snackBar.contentItem))
            tryVerify(() => Rig.llmConfigs().length === 2)
            compare(Rig.selectedLlm().name, "a")
            compare(items("llmRow").map(r => r.title), ["a", "b"])
            compare(page.snackBar.text, "")
        }

        // ---- MCP: nothing typed for one server reaches another ----

        function fillServer(body, name, command) {
            typeText(item("nameField", body), name)
            typeText(item("commandField", body), command)
        }

        function test_headerTypedForOneServerNeverReachesAnother() {
            expand("mcpSection")
            let sheet = openSheet("addMcpRow", "addMcpSheet")
            let body = sheet.contentItem
            fillServer(body, "a", "http://127.0.0.1:9/mcp")
            typeText(item("headerNameField", body), "Authorization")
            typeText(item("headerValueField", body), "Bearer secret-a")
            click("addHeaderButton", body)
            typeText(item("envNameField", body), "TOKEN")
            typeText(item("envValueField", body), "env-a")
            click("addVariableButton", body)
            click("addMcpButton", body)
            tryCompare(sheet, "visible", false)
            tryVerify(() => JSON.parse(Rig.mcpServers()).a !== undefined, 10000)

            sheet = openSheet("addMcpRow", "addMcpSheet")
            body = sheet.contentItem
            for (const field of ["nameField", "commandField", "argumentsField", "envNameField", "envValueField"])
                compare(item(field, body).text, "", field)
            compare(items("variableRow", body).length, 0)
            fillServer(body, "b", "http://127.0.0.1:9/other")
            compare(items("headerRow", body).length, 0)
            click("addMcpButton", body)
            tryCompare(sheet, "visible", false)
            tryVerify(() => JSON.parse(Rig.mcpServers()).b !== undefined, 10000)
            const servers = JSON.parse(Rig.mcpServers())
            compare(JSON.stringify(servers.a.headers), '{"Authorization":"Bearer secret-a"}')
            compare(servers.b.headers, undefined)
            compare(JSON.stringify(servers.b.env), "{}")
        }

        function test_addMcpWaitsForNameAndCommand_data() {
            return [
                { tag: "nothing", name: "", command: "", problem: "Give the server a name." },
                { tag: "no command", name: "x", command: "", problem: "Enter the command that starts the server, or its http(s) URL." },
                { tag: "bad URL", name: "x", command: "http://", problem: "The URL is not a valid http or https address." },
                { tag: "command", name: "x", command: "npx", problem: "" },
                { tag: "URL", name: "x", command: "https://127.0.0.1:9/mcp", problem: "" },
            ]
        }
        function test_addMcpWaitsForNameAndCommand(data) {
            expand("mcpSection")
            const sheet = openSheet("addMcpRow", "addMcpSheet")
            const body = sheet.contentItem
            fillServer(body, data.name, data.command)
            compare(item("addMcpProblem", body).text, data.problem)
            compare(item("addMcpButton", body).enabled, data.problem.length === 0)
            // The fields say what they take.
            compare(item("argumentsField", body).Accessible.description, "Separated by commas, e.g. -y,@scope/server,--port,8080")
            compare(item("envNameField", body).Accessible.name, "Environment variable name")
            compare(item("envValueField", body).Accessible.name, "Environment variable value")
        }

        // A server that fails stays listed with a readable reason (the rest under Details), and
        // can be retried, edited and removed; what was typed is kept.
        function test_failedServerStaysListed() {
            expand("mcpSection")
            const sheet = openSheet("addMcpRow", "addMcpSheet")
            fillServer(sheet.contentItem, "broken", "node")
            typeText(item("argumentsField", sheet.contentItem), "-e,console.error('first line'); throw new Error('it broke')")
            click("addMcpButton", sheet.contentItem)
            tryVerify(() => items("mcpRow").length === 1 && items("mcpRow")[0].subtitle.startsWith("Failed"), 30000)
            const row = items("mcpRow")[0]
            compare(row.title, "broken")
            verify(row.subtitle.indexOf("it broke") > 0, row.subtitle)
            verify(row.subtitle.indexOf("Exception") < 0, row.subtitle)
            verify(page.snackBar.text.indexOf("Exception:") < 0, page.snackBar.text)
            verify(page.snackBar.text.indexOf("    at ") < 0, page.snackBar.text)
            const server = row.parent.parent
            const details = item("detailsButton", server)
            verify(details.visible)
            compare(item("failureDetails", server).visible, false)
            click("detailsButton", server)
            verify(item("failureDetails", server).visible)
            verify(item("failureDetails", server).text.indexOf("Error: it broke") >= 0)
            verify(item("failureDetails", server).text.indexOf("    at ") < 0)
            compare(item("retryServerButton", server).Accessible.name, "Retry broken")

            click("editServerButton", server)
            const again = item("addMcpSheet")
            tryCompare(again, "opened", true)
            compare(item("nameField", again.contentItem).text, "broken")
            compare(item("commandField", again.contentItem).text, "node")
            verify(item("argumentsField", again.contentItem).text.indexOf("it broke") > 0)
            again.close()
            tryCompare(again, "visible", false)

            click("removeServerButton", items("mcpRow")[0].parent.parent)
            tryVerify(() => items("mcpRow").length === 0)
            compare(Rig.mcpServers(), "{}")
        }

        // ---- keyboard and screen readers ----

        // What Tab reaches from the back button, in order, by accessible name.
        function tabStops(count) {
            item("backButton").forceActiveFocus(Qt.TabFocusReason)
            const names = []
            for (let i = 0; i < count; ++i) {
                keyClick(Qt.Key_Tab)
                const focused = root.Window.activeFocusItem
                names.push(focused ? String(focused.Accessible.name || focused.objectName) : "")
            }
            return names
        }

        function test_tabReachesEverySectionInReadingOrder() {
            const stops = tabStops(16)
            const order = ["Appearance", "LLM", "MCP Servers", "Tool access", "About Tessary", "How to use Tessary",
                           "MCP Compatibility Table", "Get in Touch", "Privacy Policy", "Terms & Conditions", "License"]
            let at = -1
            for (const name of order) {
                const next = stops.indexOf(name)
                verify(next > at, name + " not reached after the one before it: " + JSON.stringify(stops))
                at = next
            }
            // Into a section, and from its rows into a sheet, without the mouse.
            item("backButton").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            compare(root.Window.activeFocusItem.Accessible.name, "LLM")
            keyClick(Qt.Key_Space)
            tryVerify(() => item("llmSection").expanded)
            keyClick(Qt.Key_Tab)
            compare(root.Window.activeFocusItem.objectName, "addLlmRow")
            keyClick(Qt.Key_Return)
            tryCompare(item("addLlmSheet"), "opened", true)
        }

        // Focus moves into an open sheet, Tab cycles inside it, Escape closes it and gives the
        // focus back to the row that opened it.
        function test_sheetHoldsTheFocusAndEscapeCloses() {
            expand("mcpSection")
            const row = item("addMcpRow")
            row.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            const sheet = item("addMcpSheet")
            tryCompare(sheet, "opened", true)
            tryCompare(item("nameField", sheet.contentItem), "activeFocus", true)
            const inside = focused => {
                for (let node = focused; node; node = node.parent)
                    if (node === sheet.contentItem)
                        return true
                return false
            }
            for (let i = 0; i < 14; ++i) {
                keyClick(Qt.Key_Tab)
                verify(inside(root.Window.activeFocusItem), "Tab left the sheet at step " + i)
            }
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)
            tryCompare(row, "activeFocus", true)
        }

        function test_focusRingOnEveryKindOfControl() {
            expand("appearanceSection")
            expand("llmSection")
            for (const name of ["backButton", "modeDARK", "addLlmRow", "sectionHeader"]) {
                const control = item(name)
                control.forceActiveFocus(Qt.TabFocusReason)
                let ring = null
                for (let i = 0; i < control.children.length; ++i)
                    if (control.children[i].border !== undefined && control.children[i].border.width === 2)
                        ring = control.children[i]
                verify(ring, name + " has no ring")
                verify(ring.visible, name + " shows no ring with the keyboard's focus")
                control.focus = false
            }
        }

        function test_screenReadersReadTheControls() {
            Rig.addLlm("a", "m1")
            tryVerify(() => Rig.llmConfigs().length === 1)
            const header = item("sectionHeader", item("llmSection"))
            let info = Rig.accessibleOf(header)
            compare(info.name, "LLM")
            verify(info.expandable)
            verify(!info.expanded)
            // The Press action of assistive technology works on the controls.
            verify(Rig.accessiblePress(header))
            tryVerify(() => item("llmSection").expanded)
            verify(Rig.accessibleOf(header).expanded)
            settle()
            const llm = Rig.accessibleOf(items("llmRow")[0])
            verify(llm.checked, "the selected model is not exposed as checked")
            verify(llm.focusable)
            verify(Rig.accessibleOf(item("clearLlmRow")).focusable)
            verify(Rig.accessiblePress(item("addLlmRow")))
            const sheet = item("addLlmSheet")
            tryCompare(sheet, "opened", true)
            chooseProvider(sheet, 0)
            compare(Rig.accessibleOf(item("apiKeyField", sheet.contentItem)).name, "API Key")
            const model = Rig.accessibleOf(item("modelBox", sheet.contentItem))
            compare(model.name, "Model")
            verify(model.width > 0 && model.height > 0, "the model box has no screen extents")
        }

        function test_helpPagesSayWhyTheyDoNotOpen_data() {
            return [{ tag: "about", row: "aboutRow" }, { tag: "how to use", row: "howToUseRow" }]
        }
        function test_helpPagesSayWhyTheyDoNotOpen(data) {
            Rig.linksOpen = false
            mouseClick(item(data.row))
            verify(page.snackBar.text.startsWith("Could not open"), page.snackBar.text)
            compare(page.snackBar.isError, true)
        }
    }
}
