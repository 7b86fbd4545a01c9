#pragma once

// Stop requests from outside (SIGINT, SIGTERM, SIGHUP) delivered on the event loop, so that a
// program ends its MCP servers the way it always does (close, terminate, kill) instead of
// leaving a busy server running on its own.

#include <QCoroTask>

#include <functional>
#include <memory>

class QObject;

namespace tessary {

// While the returned object lives, each of the three signals runs `close` on the event loop
// (once, whichever signal comes first) and then ends the process by that same signal, so that
// whoever started it sees how it ended. A second signal while `close` runs ends it at once.
std::unique_ptr<QObject> closeThenStopOnSignals(std::function<QCoro::Task<>()> close);

} // namespace tessary
