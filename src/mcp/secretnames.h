#pragma once

// Which names of a server's environment variables (or other settings) likely hold a
// credential: their values are masked in lists and left out of dumps.

#include <QString>

namespace tessary::mcp {

bool looksSecret(const QString &name);

} // namespace tessary::mcp
