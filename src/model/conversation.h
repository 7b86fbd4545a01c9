#pragma once

#include "base/datetime.h"
#include "base/json.h"

#include <optional>

namespace tessary {

// The model a conversation talks to, as it names a configured model: the configuration's name,
// provider, model and address, never its key.
struct ConversationModel
{
    std::optional<QString> name;
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<QString> url;

    bool operator==(const ConversationModel &) const = default;

    Json toJson() const;
    static ConversationModel fromJson(const Json &object);
};

// One chat thread. A conversation without an id (the default value) means "none selected".
struct Conversation
{
    std::optional<QString> id; // "_id"
    std::optional<QString> title;
    std::optional<DateTime> createdAt;
    std::optional<DateTime> updatedAt;
    // Added later, so stored records may lack them (and then leave no key either): shown at the
    // top of the list; the model chosen for it.
    bool pinned = false; // "pinned"
    std::optional<ConversationModel> model; // "model"

    bool isNone() const { return !id || id->isEmpty(); }
    bool operator==(const Conversation &) const = default;

    Json toJson() const;
    static Conversation fromJson(const Json &object);
};

} // namespace tessary
