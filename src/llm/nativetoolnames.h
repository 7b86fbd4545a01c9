#pragma once

// NativeToolNames: the names under which the MCP servers' tools are offered to a model in native
// tool definitions. Providers accept names made of ASCII letters, digits, "_" and "-", at most
// 64 characters; MCP tool names may hold anything, and two servers may offer tools of the same
// name. Every tool gets a name that follows the rule, that no other tool of the list has, and
// that leads back to its server and tool:
//
//     auto names = NativeToolNames::build({{"files", filesTools}, {"web", webTools}});
//     request.tools = names.definitions(LLMProvider::claude);
//     if (const auto *entry = names.find(call.function->name.value_or(QString()))) ...
//
// A tool keeps its own name when it follows the rule and is still free; otherwise characters
// outside the rule become "_", then the server's name is put in front, then a number is added,
// until the name is free. The servers and tools are taken in the order given, so the same list
// gives the same names every time (a conversation stored with them continues after a restart).

#include "base/json.h"
#include "llmprovider.h"
#include "model/toolcall.h"

#include <QString>

#include <vector>

namespace tessary {

class NativeToolNames
{
public:
    struct Server
    {
        QString name;
        std::vector<Json> tools; // tool descriptions as the server listed them
    };
    struct Entry
    {
        QString wireName;
        QString server;
        QString tool;
        Json description; // as the server listed it
    };

    static constexpr int maxNameLength = 64;

    static NativeToolNames build(const std::vector<Server> &servers);

    const std::vector<Entry> &entries() const { return m_entries; }
    // The entry offered under `wireName`; null when no tool has that name.
    const Entry *find(const QString &wireName) const;

    // The tool definitions of a request to `provider`: wire name, description, and the input
    // schema fitted to the provider (inputSchemaFor).
    std::vector<FunctionCall> definitions(LLMProvider provider) const;

    // Whether `name` follows the providers' rule.
    static bool isValidName(const QString &name);
    // A server's input schema as a provider takes it: the schema as given, but always an object
    // schema ("type": "object"; a schema that is not an object becomes an empty one), and for
    // the OpenAI-style providers with a "properties" object, which their validation requires.
    static Json inputSchemaFor(LLMProvider provider, const Json &schema);

private:
    std::vector<Entry> m_entries;
};

} // namespace tessary
