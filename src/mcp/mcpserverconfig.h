#pragma once

// One configured MCP server: a command line (stdio) or an HTTP URL (command starting with
// "http"), with its arguments and extra environment variables; an HTTP server may name the
// transport it speaks and the headers every request to it carries (a token, most often).

#include "base/datetime.h"
#include "base/json.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary::mcp {

struct McpServerConfig
{
    Json id; // "_id", any JSON value, null when absent
    Json name;
    std::optional<QString> command;
    QStringList args;
    QList<QPair<QString, QString>> env; // in the order the configuration lists them
    // HTTP servers only. Values are secrets: never logged, never part of an error text.
    QList<QPair<QString, QString>> headers;
    std::optional<QString> transport; // "streamable-http" or "sse"; absent: chosen by the server's answer
    // HTTP servers only: a client registered beforehand with the server's authorization server,
    // used when the server asks for a sign-in. The secret is a secret like a header value.
    QString oauthClientId;
    QString oauthClientSecret;
    // How long its requests may wait for an answer, and tools/call's own limit; none: the
    // defaults of the client settings.
    std::optional<int> timeoutSeconds;
    std::optional<int> toolTimeoutSeconds;
    Json author;
    std::optional<DateTime> createdAt;
    std::optional<DateTime> updatedAt;

    bool operator==(const McpServerConfig &) const = default;

    bool isHttp() const { return command && isHttpCommand(*command); }
    // A command beginning with "http" (so also "https") names an HTTP server's URL.
    static bool isHttpCommand(const QString &command) { return command.startsWith(QLatin1String("http")); }

    // All eight keys in order, timestamps as ISO-8601 text, null for absent members; then
    // "headers", "transport", "oauth" ({"clientId", "clientSecret"}), "timeoutSeconds" and
    // "toolTimeoutSeconds" when they are set.
    Json toJson() const;
    // Throws InvalidArgumentError on a wrong JSON type (args not a list, env not an object), on
    // a header that could not be sent as it is (a name that is no HTTP token, a value holding
    // CR, LF or NUL; the text names the header, never its value), and on an unknown transport.
    static McpServerConfig fromJson(const Json &object);

    // What a header must be to be sent as it is: a name of HTTP token characters, a value
    // without CR, LF or NUL.
    static bool isHeaderName(const QString &name);
    static bool isHeaderValue(const QString &value);

    static constexpr int maxTimeoutSeconds = 24 * 3600;
    static constexpr auto streamableHttp = "streamable-http";
    static constexpr auto sse = "sse";
};

} // namespace tessary::mcp
