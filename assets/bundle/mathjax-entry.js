// TeX to SVG for the formula renderer: one function on the global object, no DOM.
import { mathjax } from 'mathjax-full/js/mathjax.js';
import { TeX } from 'mathjax-full/js/input/tex.js';
import { SVG } from 'mathjax-full/js/output/svg.js';
import { liteAdaptor } from 'mathjax-full/js/adaptors/liteAdaptor.js';
import { RegisterHTMLHandler } from 'mathjax-full/js/handlers/html.js';
import { AllPackages } from 'mathjax-full/js/input/tex/AllPackages.js';

const adaptor = liteAdaptor();
RegisterHTMLHandler(adaptor);

// Packages that load code at run time or hide errors are left out: an unknown macro must be
// an error we can show, not red text inside the image.
const excluded = new Set(['autoload', 'require', 'noerrors', 'noundefined', 'setoptions', 'html']);
const tex = new TeX({
    packages: AllPackages.filter((name) => !excluded.has(name)),
    formatError: (jax, error) => {
        throw error;
    },
});
const svg = new SVG({ fontCache: 'none' });
const document = mathjax.document('', { InputJax: tex, OutputJax: svg });

// Returns the <svg> element's markup; throws with MathJax's message on a TeX error.
globalThis.texToSvg = function (source, display, emPixels) {
    const node = document.convert(source, {
        display: display,
        em: emPixels,
        ex: emPixels / 2,
        containerWidth: 80 * emPixels,
    });
    return adaptor.innerHTML(node);
};
