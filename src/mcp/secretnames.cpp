#include "secretnames.h"

#include <QRegularExpression>

namespace tessary::mcp {

bool looksSecret(const QString &name)
{
    static const QRegularExpression secret(
        QStringLiteral("key|token|secret|password|passwd|auth|credential"), QRegularExpression::CaseInsensitiveOption);
    return secret.match(name).hasMatch();
}

} // namespace tessary::mcp
