#pragma once

// The application's HTTP client. Every model call goes through one QNetworkAccessManager per
// thread, so the title request, each pass of a turn and the suggestions request share their
// connections (keep-alive, HTTP/2 over TLS where the service offers it) instead of paying a new
// handshake each. The system's proxy configuration (on Linux http_proxy, https_proxy and
// no_proxy) applies to it and to every other manager in the process.

#include <QtGlobal>

class QNetworkAccessManager;
class QNetworkReply;

namespace tessary {

// The calling thread's manager, made on first use; it lives as long as the application object
// (or, on another thread, until that thread finishes).
QNetworkAccessManager &sharedNetworkAccess();

// Bounds what Qt reads ahead on `reply` to `bytes`, so that a sender faster than our reading is
// held back by TCP. Qt 6.4 starts the request on the next pass of the event loop and drops a size
// set before that, so it is set again right after the start (in a probe against a loopback flood,
// a size set only with the request, or with the head, let 70 to 430 MB wait in the reply; set
// after the start, reads stayed at the bound).
// Call it right after the request is made, before the event loop runs again.
void boundReadBuffer(QNetworkReply *reply, qint64 bytes);

// Makes every network manager in the process follow the system's proxy configuration.
void useSystemProxies();

} // namespace tessary
