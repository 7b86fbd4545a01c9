/*
 * Passes plain text to and from the system clipboard through Qt's GUI application object.
 */
#include "clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tessary::ui {

void Clipboard::setText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

QString Clipboard::text() const
{
    return QGuiApplication::clipboard()->text();
}

} // namespace tessary::ui
