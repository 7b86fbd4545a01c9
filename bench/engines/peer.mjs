// The same highlight.js and MathJax bundles our build makes, timed under Node on the bench's
// inputs. Usage: node peer.mjs <scripts dir> <input.json>; prints JSON figures in ms.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const [scripts, inputPath] = process.argv.slice(2);
const input = JSON.parse(fs.readFileSync(inputPath, 'utf8'));
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
const time = (work) => {
    const start = process.hrtime.bigint();
    work();
    return Number(process.hrtime.bigint() - start) / 1e6;
};
const load = (name) => vm.runInThisContext(fs.readFileSync(path.join(scripts, name), 'utf8'));

const highlightLoad = time(() => {
    load('highlight.js');
    globalThis.hljs.highlight('x = 1', { language: 'python', ignoreIllegals: true });
});
const highlightEach = median(input.snippets.map((s) =>
    time(() => globalThis.hljs.highlight(s.code, { language: s.language, ignoreIllegals: true }))));
const mathLoad = time(() => {
    load('mathjax.js');
    globalThis.texToSvg('x', false, 16);
});
const mathEach = median(input.formulas.map((tex) => time(() => globalThis.texToSvg(tex, true, 16))));
console.log(JSON.stringify({ highlightLoad, highlightEach, mathLoad, mathEach }));
