#pragma once

// The application's HTTP client. Every model call goes through one QNetworkAccessManager per
// thread, so the title request, each pass of a turn and the suggestions request share their
// connections (keep-alive, HTTP/2 over TLS where the service offers it) instead of paying a new
// handshake each. The system's proxy configuration (on Linux http_proxy, https_proxy and
// no_proxy) applies to it and to every other manager in the process.

class QNetworkAccessManager;

namespace tessary {

// The calling thread's manager, made on first use; it lives as long as the application object
// (or, on another thread, until that thread finishes).
QNetworkAccessManager &sharedNetworkAccess();

// Makes every network manager in the process follow the system's proxy configuration.
void useSystemProxies();

} // namespace tessary
