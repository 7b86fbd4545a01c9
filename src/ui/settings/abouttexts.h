#pragma once

// AboutTexts: the fixed texts of About & Help, compiled into the program.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessary::ui {

class AboutTexts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString compatibility READ compatibility CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
public:
    using QObject::QObject;

    // The MCP transport compatibility guide, Markdown, ending with a line break.
    static QString compatibility();
    // "Tessary v(Alpha <version>)", the version line closing the settings screen.
    static QString version();
};

} // namespace tessary::ui
