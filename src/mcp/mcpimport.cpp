/*
 * Converts between a JSON text that lists MCP servers and the stored map of servers, in both
 * directions. An import takes two calls: preview parses the bytes, brings each entry into the
 * stored shape and collects its placeholders, then apply fills those in and returns a new map. The
 * ImportPreview carries the result of the first call to the second, and neither call changes the
 * existing map. A problem with the text as a whole ends up in its error, a problem with one server
 * in that server's outcome and reason. exportServers goes the other way and can write placeholders
 * where secrets stood.
 */
#include "mcpimport.h"

#include "mcp/mcpserverconfig.h"

#include "base/errors.h"

#include <QRegularExpression>

#include <functional>

namespace tessary::mcp {

QStringList ImportPreview::placeholders() const
{
    // Keeps the order of first appearance and lists a name once, so two servers that both use
    // ${TOKEN} share one value. A refused server adds nothing, because preview collects
    // placeholders after a successful conversion.
    QStringList out;
    for (const ImportedServer &server : servers)
        for (const QString &name : server.placeholders)
            if (!out.contains(name))
                out.append(name);
    return out;
}

bool ImportPreview::canApply() const
{
    // One refused server blocks the whole import. Placeholders still to be filled in do not count
    // here; apply checks those, since it is the one that receives the values.
    if (!error.isEmpty() || servers.empty())
        return false;
    for (const ImportedServer &server : servers)
        if (server.outcome == ImportedServer::Outcome::Refused)
            return false;
    return true;
}

namespace mcpimport {

namespace {

const QRegularExpression &placeholderPattern()
{
    // Group 1 is the bare name, so "${TOKEN}", "${env:TOKEN}" and "${input:TOKEN}" all ask for
    // TOKEN. Forms that do not match, such as "${1A}" or "${A:-b}", stay in the text as written.
    static const QRegularExpression pattern(QStringLiteral(R"(\$\{(?:env:|input:)?([A-Za-z_][A-Za-z0-9_.\-]*)\})"));
    return pattern;
}

// The line (from 1) of the member reached by following `keys` from the start of the text; 0 when
// it cannot be found (a key written with escapes). `again`: the last key's second appearance.
int lineOf(const QString &text, const QStringList &keys, bool again = false)
{
    // Works on the raw text by pattern, looking for each key from where the one before it was
    // found. For the keys mcpServers and a, with "a" on the third line, two line breaks precede
    // the match and the result is 3.
    qsizetype at = 0;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QRegularExpression member(QLatin1Char('"') + QRegularExpression::escape(keys[i]) + QStringLiteral(R"("\s*:)"));
        QRegularExpressionMatch match = member.match(text, at);
        // Goes on behind the first appearance; when there is no second one the match fails and the
        // result is 0.
        if (match.hasMatch() && again && i == keys.size() - 1)
            match = member.match(text, match.capturedEnd());
        if (!match.hasMatch())
            return 0;
        at = match.capturedStart();
    }
    return keys.isEmpty() ? 0 : int(text.left(at).count(QLatin1Char('\n'))) + 1;
}

QString where(const QString &text, const QStringList &keys)
{
    const int line = lineOf(text, keys);
    // The keys mcpServers and a become "mcpServers"."a", each in its own quotes.
    const QString key = QLatin1Char('"') + keys.join(QStringLiteral("\".\"")) + QLatin1Char('"');
    return line > 0 ? QStringLiteral("line %1, key %2").arg(line).arg(key) : QStringLiteral("key %1").arg(key);
}

int depthOf(const Json &value)
{
    // A plain value counts 0 and an empty object or array 1, so {"mcpServers": {"a": {"args":
    // []}}} has depth 4.
    int deepest = 0;
    if (value.is_structured())
        for (const Json &child : value)
            deepest = std::max(deepest, depthOf(child));
    return value.is_structured() ? deepest + 1 : 0;
}

bool hasControlCharacter(const QString &text)
{
    // Other_Control covers line breaks and tabs. Other_Format covers invisible characters such as
    // zero-width and direction marks, with which two different names can look the same.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    return false;
}

// A refusal of one server: the text says why.
struct Refusal
{
    // Written without a position; preview puts the line number in front when lineOf finds one.
    QString reason;
};

Json textMap(const Json &value, const char *key)
{
    if (!value.is_object())
        throw Refusal{QStringLiteral("\"%1\" must be an object of texts").arg(QLatin1String(key))};
    // Checks the map and hands it back unchanged. The control character test applies to the names,
    // not to the values.
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!it.value().is_string())
            throw Refusal{QStringLiteral("\"%1\".\"%2\" must be a text").arg(QLatin1String(key), toQString(it.key()))};
        if (hasControlCharacter(toQString(it.key())))
            throw Refusal{QStringLiteral("a name in \"%1\" holds a control character").arg(QLatin1String(key))};
    }
    return value;
}

// One server of the text in the stored shape; notes what it leaves out.
Json convert(const QString &name, const Json &entry, QStringList &notes)
{
    if (!entry.is_object())
        throw Refusal{QStringLiteral("its configuration is not an object")};
    static const QStringList known{QStringLiteral("command"), QStringLiteral("args"), QStringLiteral("env"),
        QStringLiteral("url"), QStringLiteral("headers"), QStringLiteral("type"), QStringLiteral("transport"),
        QStringLiteral("oauth"), QStringLiteral("timeoutSeconds"), QStringLiteral("toolTimeoutSeconds")};
    // An unknown key costs a note, not the server. The key is cut to maxNameLength to keep the
    // note short.
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (!known.contains(toQString(it.key())))
            notes.append(QObject::tr("%1: \"%2\" is ignored").arg(name, toQString(it.key()).left(maxNameLength)));

    // A missing key and an explicit null both read as null, so "type": null means the same as no
    // type. "command" and "url" below follow the same rule.
    const Json type = entry.value("type", Json());
    if (!type.is_null() && !type.is_string())
        throw Refusal{QStringLiteral("\"type\" must be a text")};
    const QString kind = type.is_string() ? toQString(type.get<std::string>()) : QString();
    static const QStringList kinds{QStringLiteral("stdio"), QStringLiteral("http"), QStringLiteral("streamable-http"),
        QStringLiteral("streamableHttp"), QStringLiteral("sse")};
    if (!kind.isEmpty() && !kinds.contains(kind))
        throw Refusal{QStringLiteral("\"type\" \"%1\" is not stdio, http or sse").arg(kind.left(maxNameLength))};

    const Json command = entry.value("command", Json());
    const Json url = entry.value("url", Json());
    if (!command.is_null() && !command.is_string())
        throw Refusal{QStringLiteral("\"command\" must be a text")};
    if (!url.is_null() && !url.is_string())
        throw Refusal{QStringLiteral("\"url\" must be a text")};
    // Equal means both are given or both are missing, and either case is refused. From here on
    // exactly one of the two is a text.
    if (command.is_null() == url.is_null())
        throw Refusal{QStringLiteral("it needs either a \"command\" or a \"url\"")};
    Json out = Json::object();
    if (command.is_string()) {
        if (!kind.isEmpty() && kind != QLatin1String("stdio"))
            throw Refusal{QStringLiteral("a \"%1\" server needs a \"url\", not a \"command\"").arg(kind)};
        const QString text = toQString(command.get<std::string>());
        // The stored shape keeps an HTTP server's URL in "command" too, so a command that reads as
        // an HTTP address could not be told apart from such a server.
        if (text.trimmed().isEmpty() || McpServerConfig::isHttpCommand(text))
            throw Refusal{QStringLiteral("\"command\" must name a program")};
        out["command"] = command;
        Json args = Json::array();
        if (const auto found = entry.find("args"); found != entry.end() && !found->is_null()) {
            if (!found->is_array())
                throw Refusal{QStringLiteral("\"args\" must be a list of texts")};
            for (const Json &arg : *found) {
                // Numbers are accepted and stored as texts, so an argument 8080 becomes "8080".
                if (!arg.is_string() && !arg.is_number())
                    throw Refusal{QStringLiteral("\"args\" must be a list of texts")};
                args.push_back(toStd(textForm(arg)));
            }
        }
        out["args"] = std::move(args);
        out["env"] = entry.contains("env") && !entry["env"].is_null() ? textMap(entry["env"], "env") : Json::object();
        // Presence alone is enough for a refusal here, even with a null value, whereas a null
        // "args" or "env" counts as missing.
        for (const char *httpOnly : {"headers", "transport", "oauth"})
            if (entry.contains(httpOnly))
                throw Refusal{QStringLiteral("\"%1\" goes with a \"url\"").arg(QLatin1String(httpOnly))};
    } else {
        if (kind == QLatin1String("stdio"))
            throw Refusal{QStringLiteral("a \"stdio\" server needs a \"command\", not a \"url\"")};
        const QString text = toQString(url.get<std::string>());
        if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
            throw Refusal{QStringLiteral("\"url\" must be an http or https address")};
        // The URL takes the place of the command, and the empty "args" and "env" give both kinds
        // of server the same stored shape.
        out["command"] = url;
        out["args"] = Json::array();
        out["env"] = Json::object();
        if (entry.contains("headers") && !entry["headers"].is_null())
            out["headers"] = textMap(entry["headers"], "headers");
        // A "type" wins over a "transport". With neither, no transport is stored, which leaves
        // openMcpClient free to try Streamable HTTP first and fall back to the event stream;
        // naming "http" here gives up that fallback.
        if (kind == QLatin1String("sse"))
            out["transport"] = McpServerConfig::sse;
        else if (!kind.isEmpty())
            out["transport"] = McpServerConfig::streamableHttp;
        else if (entry.contains("transport"))
            out["transport"] = entry["transport"];
        if (entry.contains("oauth"))
            out["oauth"] = entry["oauth"];
    }
    // Copied as they stand; fromJson below decides whether they are acceptable.
    for (const char *limit : {"timeoutSeconds", "toolTimeoutSeconds"})
        if (entry.contains(limit))
            out[limit] = entry[limit];
    try {
        McpServerConfig::fromJson(out); // what the store would refuse later is refused now
    } catch (const Error &e) {
        // Rethrown as a Refusal because the loop in preview catches that type and not Error; this
        // keeps the failure with the one server.
        throw Refusal{e.message()};
    }
    return out;
}

// Every text of a stored configuration that may hold a placeholder, changed by `change`.
void forEachText(Json &server, const std::function<void(Json &)> &change)
{
    // Both preview and apply go through this function, so the texts searched for placeholders are
    // the same ones that get filled. In "env" and "headers" the values are visited, not the names.
    change(server["command"]);
    for (Json &arg : server["args"])
        change(arg);
    for (const char *map : {"env", "headers"})
        if (server.contains(map))
            for (auto it = server[map].begin(); it != server[map].end(); ++it)
                change(it.value());
}

} // namespace

QStringList placeholdersIn(const QString &text)
{
    QStringList out;
    for (auto it = placeholderPattern().globalMatch(text); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!out.contains(name))
            out.append(name);
    }
    return out;
}

ImportPreview preview(QByteArrayView bytes, const Json &existing)
{
    ImportPreview result;
    // Measured in bytes before decoding and parsing; a text of exactly maxBytes still passes.
    if (bytes.size() > maxBytes) {
        result.error = QObject::tr("The text is larger than %1 KiB").arg(maxBytes / 1024);
        return result;
    }
    // The decoded copy serves the search for line numbers; the parser reads the bytes themselves.
    const QString text = QString::fromUtf8(bytes);
    JsonParseError parseError;
    JsonReadRules rules;
    // A server listed twice is refused with this rule, instead of one entry silently giving way to
    // the other.
    rules.uniqueKeys = true;
    const std::optional<Json> parsed = parseJson(bytes, rules, &parseError);
    if (!parsed) {
        result.error = parseError.message;
        if (parseError.kind == JsonParseError::Kind::refused) {
            // "a.b: the key appears twice in one object": name the line where it does
            const QString path = parseError.message.section(QStringLiteral(": "), 0, 0);
            // From "mcpServers.a: the key appears twice in one object" the path is mcpServers, a,
            // and the word "twice" makes lineOf look for the second "a".
            const int line = lineOf(text, path.split(QLatin1Char('.')), parseError.message.contains(QLatin1String("twice")));
            if (line > 0)
                result.error = QObject::tr("line %1, key %2").arg(line).arg(parseError.message);
        }
        return result;
    }
    if (depthOf(*parsed) > maxDepth) {
        result.error = QObject::tr("The text nests deeper than %1 levels").arg(maxDepth);
        return result;
    }
    if (!parsed->is_object()) {
        result.error = QObject::tr("The text is no JSON object of servers");
        return result;
    }

    Json map;
    QString mapKey;
    // The order decides when both keys are present: "mcpServers" is read and "servers" ends up
    // among the ignored keys.
    for (const char *outer : {"mcpServers", "servers"})
        if (parsed->contains(outer)) {
            mapKey = QLatin1String(outer);
            map = (*parsed)[outer];
            break;
        }
    if (mapKey.isEmpty()) {
        map = *parsed; // the servers without the outer key
    } else {
        for (auto it = parsed->begin(); it != parsed->end(); ++it)
            if (toQString(it.key()) != mapKey)
                result.notes.append(QObject::tr("\"%1\" is ignored").arg(toQString(it.key()).left(maxNameLength)));
    }
    const QStringList outerPath = mapKey.isEmpty() ? QStringList() : QStringList{mapKey};
    if (!map.is_object()) {
        result.error = QObject::tr("%1: the servers must be a JSON object").arg(where(text, outerPath));
        result.notes.clear();
        return result;
    }
    if (map.empty()) {
        result.error = QObject::tr("The text names no server");
        return result;
    }
    for (auto it = map.begin(); it != map.end(); ++it) {
        ImportedServer server;
        server.name = toQString(it.key());
        try {
            if (server.name.trimmed().isEmpty())
                throw Refusal{QObject::tr("the name is empty")};
            if (server.name.size() > maxNameLength)
                throw Refusal{QObject::tr("the name is longer than %1 characters").arg(maxNameLength)};
            if (hasControlCharacter(server.name))
                throw Refusal{QObject::tr("the name holds a control character")};
            if (mapKey.isEmpty() && !it.value().is_object()) {
                // Without the outer key, a value that is no server means this is no server list.
                result.error = QObject::tr("%1: a server must be a JSON object").arg(where(text, {server.name}));
                // Drops servers already converted in earlier rounds as well. Under an outer key
                // the same value would refuse just its own server, in convert.
                result.servers.clear();
                result.notes.clear();
                return result;
            }
            server.server = convert(server.name, it.value(), result.notes);
            // Searches the converted server, not the original entry, so a placeholder inside an
            // ignored key is not asked for.
            forEachText(server.server, [&server](Json &value) {
                if (value.is_string())
                    for (const QString &name : placeholdersIn(toQString(value.get<std::string>())))
                        if (!server.placeholders.contains(name))
                            server.placeholders.append(name);
            });
            // When `existing` is not an object there is nothing to replace and the server counts
            // as New.
            server.outcome = existing.is_object() && existing.contains(it.key()) ? ImportedServer::Outcome::Replaces
                                                                                 : ImportedServer::Outcome::New;
        } catch (const Refusal &refusal) {
            server.outcome = ImportedServer::Outcome::Refused;
            // Must come before the name is cut below, since a shortened name would not be found in
            // the text.
            const int line = lineOf(text, outerPath + QStringList{server.name});
            server.reason = line > 0 ? QObject::tr("line %1: %2").arg(line).arg(refusal.reason) : refusal.reason;
            server.server = Json::object();
            server.name = server.name.left(maxNameLength);
        }
        result.servers.push_back(std::move(server));
    }
    return result;
}

Json apply(const ImportPreview &preview, const QMap<QString, QString> &values, const Json &existing)
{
    // All checks on the preview and the values come before the first change, and the work is done
    // on a copy, so a throw leaves the caller's map as it was.
    if (!preview.error.isEmpty())
        throw InvalidArgumentError(preview.error);
    for (const ImportedServer &server : preview.servers)
        if (server.outcome == ImportedServer::Outcome::Refused)
            throw InvalidArgumentError(QObject::tr("%1 is refused: %2").arg(server.name, server.reason));
    if (preview.servers.empty())
        throw InvalidArgumentError(QObject::tr("There is no server to import"));
    QStringList missing;
    // A name without a value and one with an empty value both come back empty here, so both count
    // as missing.
    for (const QString &name : preview.placeholders())
        if (values.value(name).isEmpty())
            missing.append(name);
    if (!missing.isEmpty())
        throw InvalidArgumentError(QObject::tr("Fill in %1").arg(missing.join(QStringLiteral(", "))));

    // Servers in `existing` that the import does not name stay as they are.
    Json result = existing.is_object() ? existing : Json::object();
    for (const ImportedServer &imported : preview.servers) {
        Json server = imported.server;
        forEachText(server, [&values](Json &value) {
            if (!value.is_string())
                return;
            QString text = toQString(value.get<std::string>());
            QString filled;
            qsizetype from = 0;
            // With TOKEN = abc, "Bearer ${TOKEN}" matches at 7 and ends at 15, which gives "Bearer
            // " + "abc" and an empty rest. The search runs over the original text, so a filled-in
            // value that itself contains "${X}" is kept literally and not expanded.
            for (auto it = placeholderPattern().globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                filled += text.mid(from, match.capturedStart() - from) + values.value(match.captured(1));
                from = match.capturedEnd();
            }
            value = toStd(filled + text.mid(from));
        });
        try {
            // Checked a second time because the check in convert saw the texts with their
            // placeholders still in them.
            McpServerConfig::fromJson(server);
        } catch (const Error &e) {
            throw InvalidArgumentError(QStringLiteral("%1: %2").arg(imported.name, e.message()));
        }
        // Replaces a server of the same name as a whole; nothing of its old configuration is
        // merged in.
        result[toStd(imported.name)] = std::move(server);
    }
    return result;
}

Json exportServers(const Json &servers, bool includeSecrets)
{
    Json map = Json::object();
    // The result has its outer key even with nothing to export, as an empty "mcpServers" object.
    if (!servers.is_object())
        return Json{{"mcpServers", std::move(map)}};
    for (auto it = servers.begin(); it != servers.end(); ++it) {
        McpServerConfig config;
        try {
            config = McpServerConfig::fromJson(it.value());
        } catch (const Error &) {
            continue; // nothing usable to write
        }
        if (!config.command)
            continue;
        // A secret left out is asked for again on import, under its key's name.
        const auto secret = [includeSecrets](const QString &key, const QString &value) {
            if (includeSecrets)
                return value;
            // The header X-Api-Key becomes ${X_API_KEY}. The placeholder stands for the whole
            // value, so for a header "Bearer abc" the word Bearer has to be entered again too.
            QString name = key.toUpper();
            name.replace(QRegularExpression(QStringLiteral("[^A-Z0-9_]")), QStringLiteral("_"));
            return QStringLiteral("${%1}").arg(name);
        };
        Json out = Json::object();
        if (config.isHttp()) {
            // Without a configured transport no "type" is written, so a later import leaves the
            // transport open again.
            if (config.transport)
                out["type"] = *config.transport == QLatin1String(McpServerConfig::sse) ? "sse" : "http";
            // Reverses what convert does: the stored "command" of an HTTP server goes back out as
            // "url".
            out["url"] = toStd(*config.command);
            if (!config.headers.isEmpty()) {
                Json headers = Json::object();
                for (const auto &[key, value] : config.headers)
                    headers[toStd(key)] = toStd(secret(key, value));
                out["headers"] = std::move(headers);
            }
            if (!config.oauthClientId.isEmpty()) {
                Json oauth{{"clientId", toStd(config.oauthClientId)}};
                if (!config.oauthClientSecret.isEmpty())
                    oauth["clientSecret"] = toStd(secret(QStringLiteral("OAUTH_CLIENT_SECRET"), config.oauthClientSecret));
                out["oauth"] = std::move(oauth);
            }
        } else {
            out["command"] = toStd(*config.command);
            Json args = Json::array();
            for (const QString &arg : config.args)
                args.push_back(toStd(arg));
            out["args"] = std::move(args);
            Json env = Json::object();
            for (const auto &[key, value] : config.env)
                env[toStd(key)] = toStd(secret(key, value));
            out["env"] = std::move(env);
        }
        // Limits are written when the server has its own; without them the importing side's
        // McpClientSettings apply.
        if (config.timeoutSeconds)
            out["timeoutSeconds"] = *config.timeoutSeconds;
        if (config.toolTimeoutSeconds)
            out["toolTimeoutSeconds"] = *config.toolTimeoutSeconds;
        map[it.key()] = std::move(out);
    }
    return Json{{"mcpServers", std::move(map)}};
}

} // namespace mcpimport

} // namespace tessary::mcp
