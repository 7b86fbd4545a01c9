#pragma once

#include "chat/toolapprover.h"
#include "ui/common/questionqueue.h"

#include <QObject>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace tessary::ui {

// Puts each tool call to the user in the window's tool access dialog. Requests are answered one
// at a time, in the order they came; the one being shown is exposed as properties for the
// dialog, which answers through allow() (with a scope, and edited arguments when the user
// changed them), deny() or dismiss(). A request whose turn was stopped
// or superseded leaves the queue (and the dialog closes when it was the one shown). Without a
// visible window there is nowhere to ask: requests are answered CannotShow.
class DialogToolApprover : public QObject, public ToolApprover
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the frame")
    Q_PROPERTY(bool active READ isActive NOTIFY currentChanged)
    // Changes with every request shown, so the dialog starts afresh even when two requests in a
    // row read the same.
    Q_PROPERTY(int requestNumber READ requestNumber NOTIFY currentChanged)
    Q_PROPERTY(QString server READ server NOTIFY currentChanged)
    Q_PROPERTY(QString tool READ tool NOTIFY currentChanged) // empty when the model named none
    Q_PROPERTY(QString argumentsText READ argumentsText NOTIFY currentChanged)
    Q_PROPERTY(int waiting READ waiting NOTIFY currentChanged) // requests queued behind this one
public:
    // Longest arguments text shown; the dialog says how much more there is beyond it.
    static constexpr qsizetype MaxShownArguments = 200'000;

    explicit DialogToolApprover(QObject *parent = nullptr);
    ~DialogToolApprover() override;

    // The window the dialog belongs to; without one, or while it is hidden, nothing can be asked.
    void setWindow(QWindow *window);

    QCoro::Task<ToolApprovalAnswer> approve(ToolApprovalRequest request, CancellationToken cancelled) override;

    bool isActive() const { return !m_queue.empty(); }
    int requestNumber() const { return m_queue.frontNumber(); }
    QString server() const;
    QString tool() const;
    QString argumentsText() const;
    int waiting() const { return m_queue.waiting(); }

    // Allows the call as the model wrote it. `approval` is one of the allowing answers (Allow,
    // AllowInConversation, AllowAlways); any other is ignored.
    Q_INVOKABLE void allow(tessary::approvals::ToolApproval approval = ToolApproval::Allow);
    // Allows the call with the arguments the user edited, when they pass the check; false
    // (nothing answered) when they do not, or when `approval` is not an allowing answer.
    Q_INVOKABLE bool allowEdited(tessary::approvals::ToolApproval approval, const QString &argumentsText);
    // Why the edited text cannot be sent, for the dialog to show; empty when it can.
    Q_INVOKABLE QString argumentsProblem(const QString &argumentsText) const;
    Q_INVOKABLE void deny() { m_queue.answerFront(ToolApproval::Deny); }
    // Closed without a choice: a tap outside, Esc or the back action.
    Q_INVOKABLE void dismiss() { m_queue.answerFront(ToolApproval::NoAnswer); }

    // The arguments as the dialog shows them: indented JSON, with characters that would be
    // invisible or reorder the text (format characters, line and paragraph separators) written
    // as \u escapes, so the text shown reads as exactly the value that will be sent.
    static QString showableArguments(const Json &arguments);

Q_SIGNALS:
    void currentChanged();

private:
    // A request as the dialog shows it.
    struct Shown
    {
        ToolApprovalRequest request;
        QString argumentsText;
    };

    const Shown *shown() const;
    static bool allows(ToolApproval approval);

    QuestionQueue<Shown, ToolApprovalAnswer> m_queue;
};

// The core's tool approval answers in QML: ToolApproval.Allow, ToolApproval.AllowInConversation,
// ... (Qt 6.4's type registrar writes uncompilable code for QML_FOREIGN_NAMESPACE; a type of our
// own extended by the core's namespace gives QML the same names.)
class ToolApprovalForeign : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ToolApproval)
    QML_UNCREATABLE("holds the tool approval answers")
    QML_EXTENDED_NAMESPACE(tessary::approvals)
};

} // namespace tessary::ui
