#pragma once

// One configured model endpoint as the user entered it, with its stored JSON form. Built with
// named fields (LlmConfig{.name = ..., .model = ..., .provider = ...}): five texts in a row are
// too easy to swap.

#include "base/json.h"

#include <optional>

namespace tessary {

struct LlmConfig
{
    std::optional<QString> name;
    std::optional<QString> model;
    std::optional<QString> provider; // must equal an LLMProvider name to be usable
    std::optional<QString> apiKey;
    std::optional<QString> url; // replaces the provider's default host when not empty

    // Two configurations are the same configuration only when all five fields are equal.
    bool operator==(const LlmConfig &) const = default;
    bool isEmpty() const { return *this == LlmConfig{}; }

    // Always the five keys "name", "model", "provider", "apiKey", "url"; absent fields as null.
    Json toJson() const;
    // Missing keys and null give absent fields; other values their text form. Never fails on an
    // object; fails when `object` is not one.
    static LlmConfig fromJson(const Json &object);
};

} // namespace tessary
