#pragma once

#include "mcp/elicitor.h"
#include "ui/common/questionqueue.h"

#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace tessary::ui {

// Puts each question an MCP server asks (an elicitation) to the user in the window's dialog.
// Questions are shown one at a time, in the order they came; the one shown is exposed as
// properties for the dialog, which answers through accept() (with the form's values),
// openAndAccept() (an address to open), decline() or cancel(). A question whose wait was
// cancelled (the turn was stopped, the server gave up) leaves the queue, and the dialog closes
// when it was the one shown. Without a visible window nobody can be asked: questions are
// answered "cancel".
class DialogElicitor : public QObject, public mcp::Elicitor
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the frame")
    Q_PROPERTY(bool active READ isActive NOTIFY currentChanged)
    // Changes with every question shown, so the dialog starts afresh even when two in a row read
    // the same.
    Q_PROPERTY(int requestNumber READ requestNumber NOTIFY currentChanged)
    Q_PROPERTY(QString server READ server NOTIFY currentChanged)
    Q_PROPERTY(QString message READ message NOTIFY currentChanged)
    Q_PROPERTY(bool urlMode READ urlMode NOTIFY currentChanged)
    Q_PROPERTY(QString url READ url NOTIFY currentChanged) // the whole address, encoded
    Q_PROPERTY(QString host READ host NOTIFY currentChanged)
    // One map per field: name, title, description, kind ("text", "number", "integer", "boolean",
    // "choice", "multi"), required, hint (format or bounds, readable), options ([{value, title}]),
    // and initial (the schema's default as the field holds it: text for text and numbers, a bool,
    // a value, a list of values; absent when there is none).
    Q_PROPERTY(QVariantList fields READ fields NOTIFY currentChanged)
    Q_PROPERTY(int waiting READ waiting NOTIFY currentChanged) // questions queued behind this one
public:
    // Asks the desktop to open an address; true when it did.
    using Opener = std::function<bool(const QUrl &)>;

    explicit DialogElicitor(QObject *parent = nullptr);
    ~DialogElicitor() override;

    // The window the dialog belongs to; without one, or while it is hidden, nothing can be asked.
    void setWindow(QWindow *window);
    void setOpener(Opener opener) { m_opener = std::move(opener); }

    QCoro::Task<mcp::ElicitationAnswer> elicit(mcp::ElicitationRequest request, CancellationToken token) override;
    void completed(const QString &server, const QString &elicitationId) override;

    bool isActive() const { return !m_queue.empty(); }
    int requestNumber() const { return m_queue.frontNumber(); }
    QString server() const;
    QString message() const;
    bool urlMode() const;
    QString url() const;
    QString host() const;
    QVariantList fields() const;
    int waiting() const { return m_queue.waiting(); }

    // Why `value` (as the field's editor holds it: text, a bool, a value, a list of values) does
    // not fit the shown form's field `name`; empty when it does.
    Q_INVOKABLE QString problemOf(const QString &name, const QVariant &value) const;
    // Answers the shown form with `values` (by field name, as the editors hold them); false, and
    // nothing answered, while any of them does not fit.
    Q_INVOKABLE bool accept(const QVariantMap &values);
    // Opens the shown address and answers that the user agreed; false (nothing answered) when
    // the address could not be opened.
    Q_INVOKABLE bool openAndAccept();
    Q_INVOKABLE void decline();
    // Closed without an answer: Cancel, Escape.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void currentChanged();

private:
    // The question shown; null when none is.
    const mcp::ElicitationRequest *shown() const;
    // The value `value` from an editor stands for in `field`; a string of what was typed when it
    // cannot be read as the field's kind, so that its problem says why.
    static Json valueOf(const mcp::ElicitationField &field, const QVariant &value);

    Opener m_opener;
    QuestionQueue<mcp::ElicitationRequest, mcp::ElicitationAnswer> m_queue;
};

} // namespace tessary::ui
