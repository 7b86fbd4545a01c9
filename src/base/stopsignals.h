#pragma once

// Stop requests from outside (SIGINT, SIGTERM, SIGHUP) delivered on the event loop, so that a
// program ends its MCP servers the way it always does (close, terminate, kill) instead of
// leaving a busy server running on its own.

#include "cancellation.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace tessary {

// While the returned object lives, each of the three signals runs `close` on the event loop
// (once, whichever signal comes first) and then ends the process by that same signal, so that
// whoever started it sees how it ended. A second signal while `close` runs cancels `insist`
// (the servers then skip their grace and are killed) and ends the process once `close` is done,
// at most `grace` later; a third ends it at once. Destroyed after a signal came (the program's
// own work ended first), it ends the process by that signal.
std::unique_ptr<QObject> closeThenStopOnSignals(std::function<QCoro::Task<>()> close, CancellationToken insist = {},
                                                std::chrono::milliseconds grace = std::chrono::seconds(2));

} // namespace tessary
