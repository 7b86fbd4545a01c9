#pragma once

// Gives a rich-text item's document the images of the inline formulas its HTML names. A
// document asks for an image when it draws it, and an asynchronous image provider's answer
// never reaches it; so every formula image the document holds is handed to it as a resource,
// from the renderer's cache at once or when a render that had to start again is done. The
// formula's size is in the HTML, so the text lays out the same before and after.

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QSet>
#include <QtQml/qqmlregistration.h>

class QTextDocument;

namespace tessary {
class TextEngines;
struct MathRequest;
} // namespace tessary

namespace tessary::ui {

class FormulaImages : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The text item's `textDocument`.
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(tessary::TextEngines *engines READ engines WRITE setEngines NOTIFY enginesChanged)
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
    QCoro::Task<> renderMissing(QString url, MathRequest request);

    QPointer<QQuickTextDocument> m_document;
    QPointer<QTextDocument> m_connected;
    QPointer<TextEngines> m_engines;
    // The images handed to the document, by URL: a new text clears the document's resources,
    // and the renderer's cache may have dropped an image since.
    QHash<QString, QImage> m_images;
    QSet<QString> m_rendering;
    QString m_text;
};

} // namespace tessary::ui
