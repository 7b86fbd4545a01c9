import QtQuick

// What the Add LLM sheet has typed, kept while the settings screen lives.
QtObject {
    property string provider
    property string model
    property string apiKey
    property string url
}
