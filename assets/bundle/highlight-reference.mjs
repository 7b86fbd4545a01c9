// Highlights a sample with every grammar of the unpatched highlight.js under Node: the
// reference our bundle must reproduce in Qt's engine. Writes JSON:
//   { "<language>": { "aliases": [...], "html": "<highlighted sample>" | null }, ... }
// Usage: node highlight-reference.mjs <node_modules> <sample file> <output.json>
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const [nodeModules, samplePath, output] = process.argv.slice(2);
if (!nodeModules || !samplePath || !output) {
    console.error('usage: node highlight-reference.mjs <node_modules> <sample> <output.json>');
    process.exit(2);
}
const require = createRequire(path.join(path.resolve(nodeModules), 'noop.js'));
const hljs = require('highlight.js');
const sample = fs.readFileSync(samplePath, 'utf8');
const result = {};
for (const name of hljs.listLanguages().sort()) {
    let html = null;
    try {
        html = hljs.highlight(sample, { language: name, ignoreIllegals: true }).value;
    } catch (error) {
        html = null;
    }
    result[name] = { aliases: hljs.getLanguage(name).aliases || [], html };
}
fs.writeFileSync(output, JSON.stringify(result));
