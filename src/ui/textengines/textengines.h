#pragma once

#include <QObject>
#include <QQmlEngine>

#include <memory>

class QQuickAsyncImageProvider;

namespace tessary::ui {

class CodeHighlighter;
class MathCore;
class MathRenderer;
class ScriptWorker;

// The script engines the message view uses, made once by the application: one worker thread
// (started on first use) running highlight.js and MathJax, each loaded when first needed.
class TextEngines : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("TextEngines is made by the application")
    Q_PROPERTY(tessary::ui::CodeHighlighter *highlighter READ highlighter CONSTANT)
    Q_PROPERTY(tessary::ui::MathRenderer *math READ math CONSTANT)

public:
    explicit TextEngines(QObject *parent = nullptr);
    ~TextEngines() override;

    CodeHighlighter *highlighter() const { return m_highlighter; }
    MathRenderer *math() const { return m_math; }

    // A new "math" image provider sharing this object's formula cache and worker; the QML
    // engine that receives it owns it.
    QQuickAsyncImageProvider *createMathImageProvider() const;

private:
    std::shared_ptr<ScriptWorker> m_worker;
    std::shared_ptr<MathCore> m_mathCore;
    CodeHighlighter *m_highlighter;
    MathRenderer *m_math;
};

} // namespace tessary::ui
