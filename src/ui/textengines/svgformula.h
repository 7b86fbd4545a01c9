#pragma once

#include "mathrenderer.h"

namespace tessary::ui {

// Draws MathJax's SVG for `request` into an image: sizes from the SVG's viewBox (1000 units to
// the em, baseline at y = 0), currentColor replaced by the request's colour. Inline formulas are
// padded so that their baseline is at the image's vertical centre. Thread-safe.
MathImage drawSvgFormula(const QString &svg, const MathRequest &request);

} // namespace tessary::ui
