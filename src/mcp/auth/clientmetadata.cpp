/*
 * Turns the macro, which must be a string literal, into a QString.
 */
#include "clientmetadata.h"

#include "clientmetadataconfig.h"

namespace tessary::mcp {

QString builtClientMetadataUrl()
{
    return QStringLiteral(TESSARY_OAUTH_CLIENT_METADATA_URL);
}

} // namespace tessary::mcp
