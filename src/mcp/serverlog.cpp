#include "serverlog.h"

#include <QDateTime>

namespace tessary::mcp {

QString ServerLogEntry::line() const
{
    const QString time = QDateTime::fromMSecsSinceEpoch(timeMs).toString(QStringLiteral("HH:mm:ss"));
    QString out
        = time + QStringLiteral(" [") + (standardError ? QStringLiteral("stderr") : level) + QStringLiteral("] ");
    if (!logger.isEmpty())
        out += logger + QStringLiteral(": ");
    return out + text;
}

void ServerLog::append(ServerLogEntry entry)
{
    if (entry.text.size() > maxEntryChars)
        entry.text = entry.text.left(maxEntryChars) + QStringLiteral("…");
    entry.logger = entry.logger.left(200);
    entry.level = entry.level.left(20);
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > std::size_t(maxEntries))
        m_entries.pop_front();
}

QList<ServerLogEntry> ServerLog::entries() const
{
    return QList<ServerLogEntry>(m_entries.begin(), m_entries.end());
}

} // namespace tessary::mcp
