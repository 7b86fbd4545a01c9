// Bundles highlight.js with every grammar into one script for Qt's JavaScript engine, which
// lacks two things the npm sources use:
//  - `__proto__: null` in an object literal becomes an own property there, and the library's
//    deep-freeze step then throws; the entries are removed (the objects stay plain objects);
//  - `\p{...}` property classes and the `u` regex flag; the grammars using them get explicit
//    Basic Multilingual Plane ranges computed here by Node, and their unicode flag turned off.
// Usage: node highlight.mjs <node_modules> <output.js>
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const [nodeModules, output] = process.argv.slice(2);
if (!nodeModules || !output) {
    console.error('usage: node highlight.mjs <node_modules> <output.js>');
    process.exit(2);
}
const require = createRequire(path.join(path.resolve(nodeModules), 'noop.js'));
const esbuild = require('esbuild');
const hljsRoot = path.dirname(require.resolve('highlight.js/package.json'));

// The code points of the BMP (surrogates excluded) matching a property, as class ranges.
const rangeCache = new Map();
function bmpRanges(property, backslash) {
    const key = property + backslash;
    if (rangeCache.has(key))
        return rangeCache.get(key);
    const test = new RegExp(`^\\p{${property}}$`, 'u');
    const hex = (c) => backslash + 'u' + c.toString(16).toUpperCase().padStart(4, '0');
    let out = '';
    let start = -1;
    for (let c = 0; c <= 0x10000; ++c) {
        const inside = c < 0x10000 && !(c >= 0xd800 && c <= 0xdfff) && test.test(String.fromCharCode(c));
        if (inside && start < 0)
            start = c;
        if (!inside && start >= 0) {
            out += c - 1 === start ? hex(start) : hex(start) + '-' + hex(c - 1);
            start = -1;
        }
    }
    rangeCache.set(key, out);
    return out;
}

// Whether position `at` of `line` is inside a regex character class.
function insideClass(line, at) {
    let depth = false;
    for (let i = 0; i < at; ++i) {
        if (line[i] === '\\') {
            ++i;
            continue;
        }
        if (line[i] === '[')
            depth = true;
        else if (line[i] === ']')
            depth = false;
    }
    return depth;
}

function dropUnicodeClasses(source, file) {
    let replaced = 0;
    const lines = source.split('\n').map((line) => {
        if (!line.includes('p{'))
            return line;
        const patched = line.replace(/(\\\\?)p\{(\w+)\}/g, (match, backslash, property, at) => {
            ++replaced;
            const ranges = bmpRanges(property, backslash);
            return insideClass(line, at) ? ranges : `[${ranges}]`;
        });
        // The literals on a patched line lose their unicode flag.
        return patched.replace(/(\/[dgimsy]*)u\b/g, '$1');
    });
    if (replaced === 0)
        throw new Error(`${file}: no \\p{} class found; the patch needs updating`);
    const result = lines.join('\n').replace(/unicodeRegex:\s*true/g, 'unicodeRegex: false');
    if (/\\p\{/.test(result))
        throw new Error(`${file}: a \\p{} class is left`);
    return result;
}

const patchedGrammars = new Set(['python.js', 'xml.js', 'haskell.js']);
const grammarPatch = {
    name: 'grammar-patch',
    setup(build) {
        build.onLoad({ filter: /highlight\.js[\\/]lib[\\/]languages[\\/][^\\/]+\.js$/ }, (args) => {
            const source = fs.readFileSync(args.path, 'utf8');
            const name = path.basename(args.path);
            return { contents: patchedGrammars.has(name) ? dropUnicodeClasses(source, name) : source, loader: 'js' };
        });
    },
};

const result = await esbuild.build({
    entryPoints: [path.join(hljsRoot, 'lib', 'index.js')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'hljs',
    target: 'es2017',
    platform: 'neutral',
    mainFields: ['main'],
    minify: true,
    banner: { js: fs.readFileSync(new URL('engine-fixes.js', import.meta.url), 'utf8') },
    plugins: [grammarPatch],
    logLevel: 'error',
});
let text = result.outputFiles[0].text;
const before = text.length;
text = text.replace(/__proto__:\s*null,\s*/g, '');
if (text.length === before)
    throw new Error('no "__proto__: null" entry found; the patch needs updating');
if (/__proto__:\s*null/.test(text))
    throw new Error('a "__proto__: null" entry is left');
fs.mkdirSync(path.dirname(output), { recursive: true });
fs.writeFileSync(output, text);
