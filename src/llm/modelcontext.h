#pragma once

// How many tokens a model's context holds, for the models whose size is published: the tools
// menu marks a server whose tools alone take a large share of it. Unknown models (local ones,
// new names) have no size, and nothing is marked for them.

#include <QString>

#include <optional>

namespace tessary {

// The context size of `model` at `provider`; nothing when it is not known.
std::optional<qint64> contextWindowOf(const QString &provider, const QString &model);

} // namespace tessary
