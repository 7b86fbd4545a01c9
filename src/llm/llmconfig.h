#pragma once

// One configured model endpoint as the user entered it, with its stored JSON form. Built with
// named fields (LlmConfig{.name = ..., .model = ..., .provider = ...}): five texts in a row are
// too easy to swap.

#include "base/json.h"

#include <optional>

namespace tessary {

// How the model is given the MCP tools: in the provider's native tool definitions, or described
// in a system prompt that teaches a text syntax for calls.
enum class ToolCalling { native, prompt };

QString toolCallingName(ToolCalling mode);
std::optional<ToolCalling> toolCallingFromName(const QString &name);

struct LlmConfig
{
    std::optional<QString> name;
    std::optional<QString> model;
    std::optional<QString> provider; // must equal an LLMProvider name to be usable
    std::optional<QString> apiKey;
    std::optional<QString> url; // replaces the provider's default host when not empty
    // Absent in configurations stored before the choice existed: they keep the prompt form. The
    // Add LLM sheet sets it, native by default.
    std::optional<ToolCalling> toolCalling;
    // The model's thinking option where the provider has one: Claude's extended thinking budget
    // in tokens, Ollama's "think" (on for any budget above 0, off for 0); absent leaves the
    // model's default.
    std::optional<int> thinkingBudget;

    // Two configurations are the same configuration only when all their fields are equal.
    bool operator==(const LlmConfig &) const = default;
    bool isEmpty() const { return *this == LlmConfig{}; }
    bool usesNativeTools() const { return toolCalling == ToolCalling::native; }

    // Always the five keys "name", "model", "provider", "apiKey", "url" (absent fields as null),
    // then "toolCalling" and "thinkingBudget" when they are set.
    Json toJson() const;
    // Missing keys and null give absent fields; other values their text form; a "toolCalling"
    // that names no mode is absent (the prompt form). Never fails on an object; fails when
    // `object` is not one.
    static LlmConfig fromJson(const Json &object);
};

} // namespace tessary
