#pragma once

#include <QString>

namespace tessary::mcp {

// The https address of this client's published metadata document (the build setting
// TESSARY_OAUTH_CLIENT_METADATA_URL); empty when the build publishes none.
QString builtClientMetadataUrl();

} // namespace tessary::mcp
