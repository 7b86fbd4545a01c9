/*
 * Stores only what is switched off, so a name that is absent counts as on and new servers and
 * tools need no entry. A server has an entry for its tools only while at least one is off; both
 * the setter and the reader keep to this.
 */
#include "mcpswitches.h"

#include <algorithm>

namespace tessary::mcp {

namespace {
// A QSet has no dependable order, so the names are sorted to make equal sets give equal text.
Json sortedList(const QSet<QString> &names)
{
    QStringList list(names.begin(), names.end());
    std::sort(list.begin(), list.end());
    Json out = Json::array();
    for (const QString &name : list)
        out.push_back(toStd(name));
    return out;
}

QSet<QString> namesIn(const Json &list)
{
    QSet<QString> out;
    if (list.is_array())
        for (const Json &name : list)
            if (name.is_string())
                out.insert(toQString(name.get<std::string>()));
    return out;
}
} // namespace

void McpSwitches::setServerOn(const QString &server, bool on)
{
    if (on)
        serversOff.remove(server);
    else
        serversOff.insert(server);
}

void McpSwitches::setToolOn(const QString &server, const QString &tool, bool on)
{
    if (!on) {
        toolsOff[server].insert(tool);
        return;
    }
    // Looked up with find because operator[] would create an empty entry for a server that has
    // none.
    const auto found = toolsOff.find(server);
    if (found == toolsOff.end())
        return;
    found->remove(tool);
    // Dropping the emptied set makes off-then-on equal to never having been touched.
    if (found->isEmpty())
        toolsOff.erase(found);
}

void McpSwitches::forget(const QString &server)
{
    serversOff.remove(server);
    toolsOff.remove(server);
}

Json McpSwitches::toJson() const
{
    Json tools = Json::object();
    for (auto it = toolsOff.begin(); it != toolsOff.end(); ++it)
        tools[toStd(it.key())] = sortedList(it.value());
    return Json{{"serversOff", sortedList(serversOff)}, {"toolsOff", std::move(tools)}};
}

// Never refuses malformed parts, only skips them: {"toolsOff": {"a": [], "b": ["x", 3]}} leaves
// just "x" off for "b".
McpSwitches McpSwitches::fromJson(const Json &json)
{
    McpSwitches out;
    if (!json.is_object())
        return out;
    out.serversOff = namesIn(json.value("serversOff", Json()));
    const Json tools = json.value("toolsOff", Json());
    if (tools.is_object())
        for (auto it = tools.begin(); it != tools.end(); ++it)
            if (QSet<QString> names = namesIn(it.value()); !names.isEmpty())
                out.toolsOff.insert(toQString(it.key()), std::move(names));
    return out;
}

} // namespace tessary::mcp
