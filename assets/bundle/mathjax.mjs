// Bundles MathJax's TeX input and SVG output (no DOM: the lite adaptor) into one script for
// Qt's JavaScript engine. Usage: node mathjax.mjs <node_modules> <output.js>
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [nodeModules, output] = process.argv.slice(2);
if (!nodeModules || !output) {
    console.error('usage: node mathjax.mjs <node_modules> <output.js>');
    process.exit(2);
}
const root = path.resolve(nodeModules);
const require = createRequire(path.join(root, 'noop.js'));
const esbuild = require('esbuild');

await esbuild.build({
    entryPoints: [path.join(path.dirname(fileURLToPath(import.meta.url)), 'mathjax-entry.js')],
    nodePaths: [root],
    bundle: true,
    outfile: output,
    format: 'iife',
    target: 'es2017',
    platform: 'neutral',
    mainFields: ['module', 'main'],
    minify: true,
    banner: { js: fs.readFileSync(new URL('engine-fixes.js', import.meta.url), 'utf8') },
    logLevel: 'error',
});
