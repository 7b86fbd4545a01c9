// Counts o200k_base tokens with js-tiktoken under Node: the reference our own counter must match.
// Two uses:
//   node reference-token-counts.mjs <node_modules> --fixture <file.json>
//       fills in "count" for every case of the fixture (each {name, text} or
//       {name, repeat: {unit, times}}) and writes the file back;
//   node reference-token-counts.mjs <node_modules>
//       reads a JSON array of texts on standard input and prints the array of their counts;
//   node reference-token-counts.mjs <node_modules> --time
//       the same texts, timed (for bench/tokens): prints {loadMs, coldMs, warmMs, tokens}.
// A special token's text is counted as the ordinary text it is.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const [nodeModules, flag, fixture] = process.argv.slice(2);
if (!nodeModules || (flag && flag !== '--time' && (flag !== '--fixture' || !fixture))) {
    console.error('usage: node reference-token-counts.mjs <node_modules> [--fixture <file.json> | --time]');
    process.exit(2);
}
const loadStart = performance.now();
const require = createRequire(path.join(path.resolve(nodeModules), 'noop.js'));
const { Tiktoken } = require('js-tiktoken/lite');
const ranks = require('js-tiktoken/ranks/o200k_base');
const encoder = new Tiktoken(ranks.default ?? ranks);
const loadMs = performance.now() - loadStart;
const count = (text) => encoder.encode(text, [], []).length;

if (flag === '--time') {
    const texts = JSON.parse(fs.readFileSync(0, 'utf8'));
    const countAll = () => texts.reduce((sum, text) => sum + count(text), 0);
    let start = performance.now();
    const tokens = countAll();
    const coldMs = performance.now() - start;
    const samples = [];
    for (let i = 0; i < 21; ++i) {
        start = performance.now();
        countAll();
        samples.push(performance.now() - start);
    }
    samples.sort((a, b) => a - b);
    process.stdout.write(JSON.stringify({ loadMs, coldMs, warmMs: samples[10], tokens }));
} else if (flag) {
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
