/*
 * Opens a sign-in address with the command made from the BROWSER environment variable, or through
 * the desktop's URL handler when there is no such command or it does not start. If both fail, only
 * the log tells: the caller gets no result.
 */
#include "signinpage.h"

#include "mcp/auth/browserlaunch.h"

#include <QDesktopServices>
#include <QLoggingCategory>

namespace tessary::ui {

Q_LOGGING_CATEGORY(lcSignInPage, "tessary.ui.signin")

void openSignInPage(const QUrl &url)
{
    if (const auto command = mcp::browserCommand(qEnvironmentVariable("BROWSER"), url)) {
        if (mcp::launchBrowser(*command))
            return;
        // The address carries the sign-in's state: it is not logged.
        qCWarning(lcSignInPage).noquote() << "the BROWSER command" << command->program
                                          << "could not be started; opening the desktop's browser";
    }
    if (!QDesktopServices::openUrl(url))
        qCWarning(lcSignInPage) << "no browser could be opened for the sign-in page";
}

} // namespace tessary::ui
