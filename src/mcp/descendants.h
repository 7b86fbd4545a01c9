#pragma once

// What a stdio server leaves outside its process group (a daemon in a session of its own) is
// still ended with it. On Linux the application makes itself the reaper of its orphaned
// descendants, so that such a process is re-parented to us instead of to init, and every
// server's processes inherit a marker in their environment by which they are told apart. The
// marker is read from /proc; elsewhere these functions find nothing.

#include <QByteArray>
#include <QList>

namespace tessary::mcp::descendants {

// Makes this process the reaper of its orphaned descendants; the first call does it.
void becomeSubreaper();

// A marker ("NAME=VALUE") unique to one server start within this run.
QByteArray newMarker();
// The environment variable that carries it.
inline constexpr auto markerVariable = "TESSARY_MCP_SERVER";

// This process's children, `except` left out, whose environment holds `marker`: the processes
// of one server that were re-parented to us.
QList<qint64> adoptedChildren(const QByteArray &marker, qint64 except);

void signalEach(const QList<qint64> &pids, int signal);
// Reaps those of our children in `pids` that have ended; returns the ones still running.
QList<qint64> reapEnded(const QList<qint64> &pids);

} // namespace tessary::mcp::descendants
