#include "formulaimages.h"

#include "mathrenderer.h"
#include "textengines.h"

#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace tessary::ui {

namespace {
const QString urlPrefix = QStringLiteral("image://math/");
constexpr QChar objectReplacement(0xFFFC);
} // namespace

FormulaImages::FormulaImages(QObject *parent)
    : QObject(parent)
{
}

FormulaImages::~FormulaImages() = default;

bool FormulaImages::isFormulaUrl(const QString &url)
{
    return url.startsWith(urlPrefix);
}

QTextDocument *FormulaImages::textDocument() const
{
    return m_document ? m_document->textDocument() : nullptr;
}

void FormulaImages::setDocument(QQuickTextDocument *document)
{
    if (document == m_document)
        return;
    if (m_connected)
        disconnect(m_connected, nullptr, this, nullptr);
    m_document = document;
    m_connected = textDocument();
    m_rendering.clear();
    // Emitted while the new text is set, before the item draws it: the images are in place by
    // the time the document is asked for them.
    if (m_connected)
        connect(m_connected, &QTextDocument::contentsChanged, this, &FormulaImages::scan);
    scan();
    Q_EMIT documentChanged();
}

void FormulaImages::setEngines(TextEngines *engines)
{
    if (engines == m_engines)
        return;
    m_engines = engines;
    m_images.clear();
    m_rendering.clear();
    scan();
    Q_EMIT enginesChanged();
}

void FormulaImages::scan()
{
    QTextDocument *document = textDocument();
    QString text;
    if (document) {
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (block != document->begin())
                text += QLatin1Char('\n');
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextCharFormat format = fragment.charFormat();
                const QString name = format.isImageFormat() ? format.toImageFormat().name() : QString();
                if (!isFormulaUrl(name)) {
                    text += fragment.text();
                    continue;
                }
                const std::optional<MathRequest> request = MathRequest::fromImageId(name.mid(urlPrefix.size()));
                if (!request) {
                    text += fragment.text();
                    continue;
                }
                // One fragment holds one replacement character per image of the same format.
                for (qsizetype i = 0; i < fragment.length(); ++i)
                    text += request->tex;
                if (!m_engines)
                    continue;
                if (const auto known = m_images.constFind(name); known != m_images.cend()) {
                    document->addResource(QTextDocument::ImageResource, QUrl(name), *known);
                } else if (const std::optional<MathImage> image = m_engines->math()->cached(*request)) {
                    // A formula that failed has no image; the text already shows its source.
                    if (!image->image.isNull()) {
                        m_images.insert(name, image->image);
                        document->addResource(QTextDocument::ImageResource, QUrl(name), image->image);
                    }
                } else if (!m_rendering.contains(name)) {
                    m_rendering.insert(name);
                    renderMissing(name, *request);
                }
            }
        }
    }
    text.remove(objectReplacement);
    if (text != m_text) {
        m_text = text;
        Q_EMIT textChanged();
    }
}

QCoro::Task<> FormulaImages::renderMissing(QString url, MathRequest request)
{
    QPointer<FormulaImages> self(this);
    QPointer<TextEngines> engines = m_engines;
    const MathImage image = co_await engines->math()->render(request);
    if (!self || !m_rendering.remove(url) || m_engines != engines)
        co_return;
    QTextDocument *document = textDocument();
    if (!document || image.image.isNull())
        co_return;
    m_images.insert(url, image.image);
    document->addResource(QTextDocument::ImageResource, QUrl(url), image.image);
    // The item draws the document again only when told that its contents changed.
    document->markContentsDirty(0, document->characterCount());
}

} // namespace tessary::ui
