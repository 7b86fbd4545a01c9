/*
 * Wires the highlighter, the formula renderer and the image providers to one script worker.
 */
#include "textengines.h"

#include "codehighlighter.h"
#include "mathcore.h"
#include "mathimageprovider.h"
#include "mathrenderer.h"
#include "scriptworker.h"

namespace tessary::ui {

// Members are initialised in declaration order, so m_worker and m_mathCore must stay declared
// ahead of what is built from them.
TextEngines::TextEngines(QObject *parent)
    : QObject(parent)
    , m_worker(std::make_shared<ScriptWorker>())
    , m_mathCore(std::make_shared<MathCore>(m_worker))
    , m_highlighter(new CodeHighlighter(m_worker, this))
    , m_math(new MathRenderer(m_mathCore, this))
{
}

TextEngines::~TextEngines() = default;

QQuickAsyncImageProvider *TextEngines::createMathImageProvider() const
{
    return new MathImageProvider(m_mathCore);
}

} // namespace tessary::ui
