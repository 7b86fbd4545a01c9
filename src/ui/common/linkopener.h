#pragma once

// LinkOpener: the one way QML opens a link outside the program. Only web pages and mail links
// leave, plus local files inside the one folder of help pages that came with the program: any
// other scheme (javascript:, a custom handler) or file is refused before the desktop sees it.
// The backend is injected so tests observe what would have been opened.

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tessary::ui {

class LinkOpener : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
public:
    // Asks the platform to open the URL; true when it reports success.
    using Backend = std::function<bool(const QUrl &)>;

    // No backend: the desktop's default handler (QDesktopServices).
    explicit LinkOpener(Backend backend = {}, QObject *parent = nullptr);

    // Lets `file:` links to pages inside `folder` (a local file URL) through, for the help pages
    // installed with the program; any other URL clears it.
    void setLocalPages(const QUrl &folder);

    bool isAllowed(const QUrl &url) const;

    // False for a refused scheme or when the backend reports failure.
    Q_INVOKABLE bool openUrl(const QUrl &url);

private:
    Backend m_backend;
    QString m_localPages; // canonical path, empty for none
};

} // namespace tessary::ui
