#pragma once

// The check of arguments the user edited in the tool access dialog, before they may be sent:
// a JSON object that holds the tool's required properties with the types its inputSchema names.
// Everything else the schema says is left to the server, which validates its own input.

#include "base/json.h"

#include <QString>

#include <optional>

namespace tessary::ui {

struct ArgumentsCheck
{
    std::optional<Json> arguments; // the parsed object, when it passed
    QString problem; // a sentence for the user, when it did not

    bool passed() const { return arguments.has_value(); }
};

// `inputSchema` comes from the server: anything that is not a usable schema asks for nothing.
ArgumentsCheck checkEditedArguments(const QString &text, const Json &inputSchema);

} // namespace tessary::ui
