/*
 * Supplies two fixed texts: a Markdown guide read from the Qt resources on each call, and a
 * version line built around TESSARY_VERSION.
 */
#include "abouttexts.h"

#include <QFile>

namespace tessary::ui {

QString AboutTexts::compatibility()
{
    QFile file(QStringLiteral(":/qt/qml/Tessary/Ui/Settings/compatibility.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString AboutTexts::version()
{
    return QStringLiteral("Tessary v(Alpha %1)").arg(QLatin1String(TESSARY_VERSION));
}

} // namespace tessary::ui
