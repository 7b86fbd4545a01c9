import QtQuick

// What the Add MCP sheet has typed, kept while the settings screen lives, with the environment
// variables collected so far (names and values pair up by position, in the order added).
QtObject {
    id: form

    property string name
    property string command
    property string arguments
    property string envName
    property string envValue
    property var envNames: []
    property var envValues: []

    // Puts the typed variable in (replacing one of the same name) and empties both fields.
    function putVariable() {
        // New arrays each time, so that bindings see the change.
        const names = form.envNames.slice()
        const values = form.envValues.slice()
        const at = names.indexOf(form.envName)
        if (at >= 0) {
            values[at] = form.envValue
        } else {
            names.push(form.envName)
            values.push(form.envValue)
        }
        form.envNames = names
        form.envValues = values
        form.envName = ""
        form.envValue = ""
    }

    function removeVariable(index) {
        const names = form.envNames.slice()
        const values = form.envValues.slice()
        names.splice(index, 1)
        values.splice(index, 1)
        form.envNames = names
        form.envValues = values
    }
}
