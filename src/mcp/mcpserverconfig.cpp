/*
 * Turns one server's configuration from stored JSON into the typed struct and back, and holds the
 * tests a header must pass. Reading is where the rules are enforced: fromJson fills a local
 * configuration field by field and throws at the first bad one, so a caller never receives a
 * half-read result. The command has to be read before the transport and sign-in parts, because
 * both ask isHttp(), which looks at it. Writing does no checking of its own.
 */
#include "mcpserverconfig.h"

#include "base/errors.h"

namespace tessary::mcp {

namespace {
// A missing key and an explicit null both come back as null, so the callers need only one test for
// "not given". The result is a copy, independent of the object.
Json member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

// Gives no value when the key holds no text, so a missing timestamp does not stop a configuration
// from being read.
std::optional<DateTime> readTimestamp(const Json &object, const char *key)
{
    const auto text = readTextField(object, key);
    return text ? DateTime::parse(*text) : std::nullopt;
}

Json writeTimestamp(const std::optional<DateTime> &time)
{
    return time ? Json(toStd(time->toIsoString())) : Json(nullptr);
}

} // namespace

// An HTTP field name: one or more token characters.
bool McpServerConfig::isHeaderName(const QString &name)
{
    // The punctuation allowed besides ASCII letters and digits. "X-Api-Key" passes, while "X Key"
    // and "Key:" fail at the space and the colon.
    static const QLatin1String others("!#$%&'*+-.^_`|~");
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        // Compared by ASCII range rather than with QChar's letter tests, which would also accept
        // letters such as "é".
        const bool token = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || others.contains(c);
        if (!token)
            return false;
    }
    return true;
}

// A value holding a line break would write headers of its own (a token pasted with one).
bool McpServerConfig::isHeaderValue(const QString &value)
{
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')) && !value.contains(QChar(0));
}
Json McpServerConfig::toJson() const
{
    // The eight keys up to "updatedAt" are written even when they hold nothing; the later ones
    // appear only when set, and fromJson reads their absence as "not set".
    Json out = Json::object();
    out["_id"] = id;
    out["name"] = name;
    out["command"] = command ? Json(toStd(*command)) : Json(nullptr);
    Json argList = Json::array();
    for (const QString &arg : args)
        argList.push_back(toStd(arg));
    out["args"] = std::move(argList);
    Json envMap = Json::object();
    // The list may hold a key twice but an object cannot: a later entry overwrites the earlier
    // one.
    for (const auto &[key, value] : env)
        envMap[toStd(key)] = toStd(value);
    out["env"] = std::move(envMap);
    out["author"] = author;
    out["createdAt"] = writeTimestamp(createdAt);
    out["updatedAt"] = writeTimestamp(updatedAt);
    if (!headers.isEmpty()) {
        Json headerMap = Json::object();
        for (const auto &[key, value] : headers)
            headerMap[toStd(key)] = toStd(value);
        out["headers"] = std::move(headerMap);
    }
    if (transport)
        out["transport"] = toStd(*transport);
    // The client ID decides whether "oauth" is written at all; the secret goes in only beside it.
    if (!oauthClientId.isEmpty()) {
        Json oauth{{"clientId", toStd(oauthClientId)}};
        if (!oauthClientSecret.isEmpty())
            oauth["clientSecret"] = toStd(oauthClientSecret);
        out["oauth"] = std::move(oauth);
    }
    if (timeoutSeconds)
        out["timeoutSeconds"] = *timeoutSeconds;
    if (toolTimeoutSeconds)
        out["toolTimeoutSeconds"] = *toolTimeoutSeconds;
    return out;
}

// Null counts as absent for each optional member. Any other value of the wrong type throws, except
// in "_id", "name" and "author", which are kept as they stand, and in the timestamps.
McpServerConfig McpServerConfig::fromJson(const Json &object)
{
    if (!object.is_object())
        throw InvalidArgumentError(QStringLiteral("a server configuration must be a JSON object"));
    McpServerConfig config;
    config.id = member(object, "_id");
    config.name = member(object, "name");
    const Json command = member(object, "command");
    if (!command.is_null() && !command.is_string())
        throw InvalidArgumentError(QStringLiteral("\"command\" must be a text"));
    // Must stay ahead of the isHttp() checks below: with no command set they would refuse every
    // transport and "oauth".
    if (command.is_string())
        config.command = toQString(command.get<std::string>());
    const Json args = member(object, "args");
    if (!args.is_null()) {
        if (!args.is_array())
            throw InvalidArgumentError(QStringLiteral("\"args\" must be a list"));
        // An argument need not be a string: each one goes through textForm instead of being
        // refused for its type. Environment values are treated the same way.
        for (const auto &arg : args)
            config.args.append(textForm(arg));
    }
    const Json env = member(object, "env");
    if (!env.is_null()) {
        if (!env.is_object())
            throw InvalidArgumentError(QStringLiteral("\"env\" must be an object"));
        for (auto it = env.begin(); it != env.end(); ++it)
            config.env.append({toQString(it.key()), textForm(it.value())});
    }
    const Json headers = member(object, "headers");
    if (!headers.is_null()) {
        if (!headers.is_object())
            throw InvalidArgumentError(QStringLiteral("\"headers\" must be an object"));
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            const QString name = toQString(it.key());
            // The name is cut to 64 characters so that a huge key cannot swell the message.
            if (!isHeaderName(name))
                throw InvalidArgumentError(QStringLiteral("\"%1\" is not a usable header name").arg(name.left(64)));
            // Unlike an environment value, a header value must already be a string, so a bare
            // number is refused. The type test comes first because get<std::string>() throws its
            // own exception on other types.
            if (!it.value().is_string() || !isHeaderValue(toQString(it.value().get<std::string>())))
                throw InvalidArgumentError(
                    QStringLiteral("the value of the header \"%1\" must be a text without line breaks or NUL").arg(name));
            config.headers.append({name, toQString(it.value().get<std::string>())});
        }
    }
    const Json transport = member(object, "transport");
    if (!transport.is_null()) {
        // A value that is not a string equals neither name, so it is refused here too and the text
        // conversion below cannot fail.
        if (transport != streamableHttp && transport != sse)
            throw InvalidArgumentError(QStringLiteral("\"transport\" must be \"%1\" or \"%2\"").arg(QLatin1String(streamableHttp), QLatin1String(sse)));
        // With the command "npx", even a valid "sse" ends here.
        if (!config.isHttp())
            throw InvalidArgumentError(QStringLiteral("\"transport\" applies to http and https URLs only"));
        config.transport = toQString(transport.get<std::string>());
    }
    const Json oauth = member(object, "oauth");
    if (!oauth.is_null()) {
        if (!oauth.is_object())
            throw InvalidArgumentError(QStringLiteral("\"oauth\" must be an object"));
        const Json clientId = member(oauth, "clientId");
        const Json clientSecret = member(oauth, "clientSecret");
        if ((!clientId.is_null() && !clientId.is_string()) || (!clientSecret.is_null() && !clientSecret.is_string()))
            throw InvalidArgumentError(QStringLiteral("\"oauth\" holds texts: \"clientId\" and \"clientSecret\""));
        // Reached by an empty object as well, so "oauth": {} on a command-line server is refused.
        if (!config.isHttp())
            throw InvalidArgumentError(QStringLiteral("\"oauth\" applies to http and https URLs only"));
        // A missing text becomes an empty one, which is how the struct marks "no client
        // registered"; toJson then leaves "oauth" out.
        config.oauthClientId = clientId.is_string() ? toQString(clientId.get<std::string>()) : QString();
        config.oauthClientSecret = clientSecret.is_string() ? toQString(clientSecret.get<std::string>()) : QString();
    }
    // Both limits follow the same rules, so each key is paired with a pointer to the field it
    // fills.
    for (const auto &[key, field] : {std::pair{"timeoutSeconds", &config.timeoutSeconds}, std::pair{"toolTimeoutSeconds", &config.toolTimeoutSeconds}}) {
        const Json seconds = member(object, key);
        if (seconds.is_null())
            continue;
        // The integer test must come first, as it turns away texts and fractions before the range
        // is looked at. The upper limit is 24 * 3600 = 86400: 1 and 86400 pass, while 0, 1.5 and
        // 86401 throw. The limit also keeps the conversion to int below from losing anything.
        if (!seconds.is_number_integer() || seconds.get<qint64>() < 1 || seconds.get<qint64>() > maxTimeoutSeconds)
            throw InvalidArgumentError(QStringLiteral("\"%1\" must be a whole number of seconds from 1 to %2").arg(QLatin1String(key)).arg(maxTimeoutSeconds));
        *field = int(seconds.get<qint64>());
    }
    config.author = member(object, "author");
    config.createdAt = readTimestamp(object, "createdAt");
    config.updatedAt = readTimestamp(object, "updatedAt");
    return config;
}

} // namespace tessary::mcp
