#pragma once

// Clipboard: QML has no clipboard of its own, so copying goes through the application's.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessary::ui {

class Clipboard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
public:
    using QObject::QObject;

    Q_INVOKABLE void setText(const QString &text);
    Q_INVOKABLE QString text() const;
};

} // namespace tessary::ui
