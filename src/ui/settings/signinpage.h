#pragma once

// Where the app opens an MCP server's sign-in page: with the command the BROWSER setting names
// when it is set (as command-line tools do; how a sign-in is driven without a person), else in
// the desktop's browser.

#include <QUrl>

namespace tessary::ui {

void openSignInPage(const QUrl &url);

} // namespace tessary::ui
