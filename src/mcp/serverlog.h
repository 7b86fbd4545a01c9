#pragma once

// ServerLog: what one MCP server said about itself: its log messages (notifications/message)
// and, for a server run as a child process, the lines it wrote to standard error, in the order
// they came. Bounded: the last maxEntries are kept, each cut to maxEntryChars.

#include <QList>
#include <QString>

#include <deque>

namespace tessary::mcp {

struct ServerLogEntry
{
    qint64 timeMs = 0;
    bool standardError = false; // a line of standard error; else a log message
    QString level; // the log message's level ("info", "warning", ...); empty for standard error
    QString logger; // the log message's logger, when it names one
    QString text;

    // "12:30:01 [warning] logger: text" or "12:30:01 [stderr] text": one line for a copy.
    QString line() const;
};

class ServerLog
{
public:
    static constexpr int maxEntries = 1000;
    static constexpr qsizetype maxEntryChars = 4000;

    void append(ServerLogEntry entry);
    // Oldest first.
    QList<ServerLogEntry> entries() const;
    int size() const { return int(m_entries.size()); }

private:
    std::deque<ServerLogEntry> m_entries;
};

} // namespace tessary::mcp
