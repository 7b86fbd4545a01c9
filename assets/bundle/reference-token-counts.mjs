// Counts o200k_base tokens with js-tiktoken under Node: the reference our own counter must match.
// Two uses:
//   node reference-token-counts.mjs <node_modules> --fixture <file.json>
//       fills in "count" for every case of the fixture (each {name, text} or
//       {name, repeat: {unit, times}}) and writes the file back;
//   node reference-token-counts.mjs <node_modules>
//       reads a JSON array of texts on standard input and prints the array of their counts.
// A special token's text is counted as the ordinary text it is.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const [nodeModules, flag, fixture] = process.argv.slice(2);
if (!nodeModules || (flag && (flag !== '--fixture' || !fixture))) {
    console.error('usage: node reference-token-counts.mjs <node_modules> [--fixture <file.json>]');
    process.exit(2);
}
const require = createRequire(path.join(path.resolve(nodeModules), 'noop.js'));
const { Tiktoken } = require('js-tiktoken/lite');
const ranks = require('js-tiktoken/ranks/o200k_base');
const encoder = new Tiktoken(ranks.default ?? ranks);
const count = (text) => encoder.encode(text, [], []).length;

if (flag) {
    const cases = JSON.parse(fs.readFileSync(fixture, 'utf8'));
    for (const entry of cases) {
        const text = entry.repeat ? entry.repeat.unit.repeat(entry.repeat.times) : entry.text;
        entry.count = count(text);
    }
    fs.writeFileSync(fixture, JSON.stringify(cases, null, 2) + '\n');
} else {
    const texts = JSON.parse(fs.readFileSync(0, 'utf8'));
    process.stdout.write(JSON.stringify(texts.map(count)));
}
