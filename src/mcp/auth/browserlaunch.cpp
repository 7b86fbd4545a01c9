/*
 * Turns a colon-separated browser setting and a URL into a program with arguments, and starts it
 * as a detached process without a shell.
 */
#include "browserlaunch.h"

#include <QProcess>

namespace tessary::mcp {

std::optional<BrowserCommand> browserCommand(const QString &setting, const QUrl &url)
{
    const QString first = setting.section(QLatin1Char(':'), 0, 0).trimmed();
    QStringList parts = first.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    BrowserCommand command;
    command.program = parts.takeFirst();
    const QString address = url.toString(QUrl::FullyEncoded);
    bool placed = false;
    // The setting is split before the address goes in, so the address cannot break into several
    // arguments. "browser --tab %s:other" uses only the part before the colon.
    for (QString &part : parts) {
        if (part.contains(QLatin1String("%s"))) {
            part.replace(QLatin1String("%s"), address);
            placed = true;
        }
    }
    if (!placed)
        parts.append(address);
    command.arguments = parts;
    return command;
}

bool launchBrowser(const BrowserCommand &command)
{
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    // True means the process started, not that a page opened.
    return process.startDetached();
}

} // namespace tessary::mcp
