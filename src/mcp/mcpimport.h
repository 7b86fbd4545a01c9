#pragma once

// Server configurations brought from other MCP clients, and written back out for them.
//
// Three shapes are read: {"mcpServers": {NAME: {command, args, env} | {url, headers, type}}}, the
// same map without the outer key, and {"servers": {NAME: {type: "stdio"|"http"|"sse", ...}}}.
// Reading changes nothing: it gives a preview that says, for each server, whether it is new,
// replaces a configured one or is refused (with the reason). Placeholders such as ${API_KEY} are
// listed as values for the user to fill in; they are never filled from this process's own
// environment, which is not the place the configuration was written for. An import applies
// whole or not at all: any refused server, unfilled placeholder or unreadable text stops it.

#include "base/json.h"

#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace tessary::mcp {

struct ImportedServer
{
    enum class Outcome { New, Replaces, Refused };
    QString name;
    Outcome outcome = Outcome::New;
    QString reason; // why it is refused; empty otherwise
    Json server = Json::object(); // the configuration as it will be stored, placeholders unfilled
    QStringList placeholders; // the names of its placeholders, in order of first appearance
    bool operator==(const ImportedServer &) const = default;
};

struct ImportPreview
{
    QString error; // the text cannot be read at all (naming the line and key); empty when it can
    std::vector<ImportedServer> servers; // in the order the text lists them
    QStringList notes; // what was read but left out (keys this client has no use for)

    // Every placeholder of every server, once each, in order of first appearance.
    QStringList placeholders() const;
    // True when it can be applied as a whole: readable, at least one server, none refused.
    bool canApply() const;
};

namespace mcpimport {

// Larger pasted text or files are refused before they are read.
inline constexpr qsizetype maxBytes = 1024 * 1024;
// How deep the text may nest: the shapes above need four levels; a little room for what is
// ignored.
inline constexpr int maxDepth = 16;
inline constexpr qsizetype maxNameLength = 200;

// Reads `text` against the configured `existing` servers (name -> stored configuration).
ImportPreview preview(QByteArrayView text, const Json &existing);

// The configured servers after the import: each imported server in place of the one of its name,
// new ones after the rest, every placeholder replaced by its value. Throws InvalidArgumentError
// (and nothing is applied) when the preview cannot be applied, a placeholder has no value or a
// filled value makes a configuration unusable (a header value with a line break).
Json apply(const ImportPreview &preview, const QMap<QString, QString> &values, const Json &existing);

// The servers in the "mcpServers" shape. Without `includeSecrets`, every env and header value and
// a registered client's secret are left out: each value becomes a placeholder named after its
// key, so that importing the file again asks for it.
Json exportServers(const Json &servers, bool includeSecrets);

// The placeholder names in a text, in order ("${API_KEY}", "${env:API_KEY}" both name API_KEY).
QStringList placeholdersIn(const QString &text);

} // namespace mcpimport

} // namespace tessary::mcp
