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
// held back by TCP. Qt 6.4 hands the size to its HTTP thread only once that thread has started
// the request, so it is set again with the head (in a probe, 823 MB waited in a reply whose size
// was set only right after the request).
void boundReadBuffer(QNetworkReply *reply, qint64 bytes);

// Makes every network manager in the process follow the system's proxy configuration.
void useSystemProxies();

} // namespace tessary
