#pragma once

// Gives a rich-text item's document the images of the inline formulas its HTML names. A
// document asks for an image when it draws it, and an asynchronous image provider's answer
// never reaches it; so every formula image the document holds is handed to it as a resource,
// from the renderer's cache at once or when a render that had to start again is done. The
// formula's size is in the HTML, so the text lays out the same before and after.
//
// Qt Quick draws a middle-aligned image with its centre half the line's (ascent - descent)
// above the baseline, not on it; so the formula is placed inside the image that far below the
// centre, measured on the line it stands in, which puts its baseline on the text's. The HTML
// gives the image room for that (see InlineFormulas).

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QSet>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

class QTextDocument;

namespace tessary::ui {
class TextEngines;
struct MathRequest;
} // namespace tessary::ui

namespace tessary::ui {

class FormulaImages : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The text item's `textDocument`.
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(tessary::ui::TextEngines *engines READ engines WRITE setEngines NOTIFY enginesChanged)
    // The document's plain text with each formula image standing as its TeX source: what
    // assistive technology reads.
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    explicit FormulaImages(QObject *parent = nullptr);
    ~FormulaImages() override;

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    TextEngines *engines() const { return m_engines; }
    void setEngines(TextEngines *engines);
    QString text() const { return m_text; }

    // The image URL scheme this helper serves.
    static bool isFormulaUrl(const QString &url);

Q_SIGNALS:
    void documentChanged();
    void enginesChanged();
    void textChanged();

private:
    QTextDocument *textDocument() const;
    // Walks the document: hands it the formula images it lacks and rebuilds `text`.
    void scan();
    // The image handed to the document for `url`, placed for the line it stands in; true when
    // it differs from the one handed before (the document must be drawn again).
    bool give(QTextDocument *document, const QString &url, const QImage &formula, QSizeF size, qreal shift);
    QCoro::Task<> renderMissing(QString url, MathRequest request);

    QPointer<QQuickTextDocument> m_document;
    QPointer<QTextDocument> m_connected;
    QPointer<TextEngines> m_engines;
    // The formula images by URL (the renderer's cache may drop one while the text shows it),
    // and what was handed to the document for each: a new text clears its resources.
    QHash<QString, QImage> m_images;
    struct Given
    {
        qreal shift = 0;
        QImage image;
    };
    QHash<QString, Given> m_given;
    QSet<QString> m_rendering;
    bool m_scanning = false;
    QString m_text;
};

} // namespace tessary::ui
