import QtQuick

// What the Add MCP sheet has typed, kept while the settings screen lives, with the environment
// variables and the headers collected so far (names and values pair up by position, in the
// order added).
QtObject {
    id: form

    property string name
    property string command
    property string arguments
    property string envName
    property string envValue
    property var envNames: []
    property var envValues: []
    property string headerName
    property string headerValue
    property var headerNames: []
    property var headerValues: []

    // The pair of lists with `name` set to `value`, replacing the entry `sameName` finds; new
    // arrays each time, so that bindings see the change.
    function withEntry(names, values, name, value, sameName) {
        const newNames = names.slice()
        const newValues = values.slice()
        const at = newNames.findIndex(existing => sameName(existing, name))
        if (at >= 0) {
            newNames[at] = name
            newValues[at] = value
        } else {
            newNames.push(name)
            newValues.push(value)
        }
        return [newNames, newValues]
    }

    function withoutEntry(names, values, index) {
        const newNames = names.slice()
        const newValues = values.slice()
        newNames.splice(index, 1)
        newValues.splice(index, 1)
        return [newNames, newValues]
    }

    // Puts the typed variable in (replacing one of the same name) and empties both fields.
    function putVariable() {
        const lists = form.withEntry(form.envNames, form.envValues, form.envName, form.envValue, (a, b) => a === b)
        form.envNames = lists[0]
        form.envValues = lists[1]
        form.envName = ""
        form.envValue = ""
    }

    function removeVariable(index) {
        const lists = form.withoutEntry(form.envNames, form.envValues, index)
        form.envNames = lists[0]
        form.envValues = lists[1]
    }

    // Puts the typed header in (replacing one of the same name, which HTTP compares without
    // case) and empties both fields.
    function putHeader() {
        const lists = form.withEntry(form.headerNames, form.headerValues, form.headerName, form.headerValue,
                                     (a, b) => a.toLowerCase() === b.toLowerCase())
        form.headerNames = lists[0]
        form.headerValues = lists[1]
        form.headerName = ""
        form.headerValue = ""
    }

    function removeHeader(index) {
        const lists = form.withoutEntry(form.headerNames, form.headerValues, index)
        form.headerNames = lists[0]
        form.headerValues = lists[1]
    }
}
