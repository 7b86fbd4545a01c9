#pragma once

// Opening one model call over HTTP, shared by whole and streamed calls: the POST, same-origin
// 307/308 redirects followed by posting again, and the head checked before the body is read.

#include "base/cancellation.h"
#include "llmclient.h"
#include "replywatch.h"

#include <QCoroTask>
#include <QNetworkRequest>

#include <memory>

namespace tessary {

struct OpenedCall
{
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    std::unique_ptr<ReplyWatch> watch;
};

// What the call is, and how its failures are reported.
struct CallTarget
{
    QNetworkRequest request; // URL and headers; redirects are handled here, never by Qt
    QByteArray body;
    CancellationToken token;
    CallLimits limits;
    int transportStatus = 500; // the status of "network_error" failures (whole calls use 400)
    // Streams hold a fast sender back with the read bound. A whole body is refused at its own
    // size limit instead: with the bound, Qt 6.4 at times did not hand a finished whole answer's
    // connection to the next call (one run in six under load opened a second connection).
    bool boundReadAhead = true;
};

// Posts the request and waits for its answer to begin. A same-origin 307 or 308 is followed by
// posting the same body to its target, at most maxRedirects times; a redirect to another
// origin is refused (the key would go with it). Returns the reply of a 2xx answer whose media
// type is JSON, an event stream or none, with its first bytes (or its end) arrived. Fails with
// LLMException: "network_error" (transportStatus) for a transport failure, a time limit passed,
// a refused redirect or an interim answer where the final one was due; "http_error" with the
// status and "HTTP <status>: <the provider's message>" for any other status; "unknown_error" 500
// for a body that is not a model's answer; CancelledError once the token is cancelled.
QCoro::Task<OpenedCall> openModelCall(CallTarget target);

// Why a reply that ended gave no usable answer: a time limit passed, or the connection failed;
// none when it ended well.
std::optional<QString> transportFailure(const QNetworkReply &reply, const ReplyWatch &watch);

inline constexpr int maxRedirects = 5;
// What a reply may hold unread: past it Qt stops reading the socket, so a fast sender is slowed
// by TCP instead of filling memory.
inline constexpr qint64 replyReadBufferBytes = 256 * 1024;

} // namespace tessary
