// Turns the o200k_base ranks shipped by js-tiktoken into the compact file the token counter
// reads from its resources:
//   "TKRANKS1", u32 LE pattern length, pattern (UTF-8, the pre-tokenizer's regular expression
//   in JavaScript syntax), u32 LE token count, then per rank from 0 up: u8 length, the bytes.
// The ranks must be dense (0 .. count-1); anything else stops the build.
// Usage: node token-ranks.mjs <node_modules> <output>
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const [nodeModules, output] = process.argv.slice(2);
if (!nodeModules || !output) {
    console.error('usage: node token-ranks.mjs <node_modules> <output>');
    process.exit(2);
}
const require = createRequire(path.join(path.resolve(nodeModules), 'noop.js'));
const ranks = require('js-tiktoken/ranks/o200k_base');
const data = ranks.default ?? ranks;

const tokens = [];
for (const line of data.bpe_ranks.split('\n')) {
    if (!line)
        continue;
    const [, offsetText, ...encoded] = line.split(' ');
    const offset = Number.parseInt(offsetText, 10);
    encoded.forEach((token, i) => { tokens[offset + i] = Buffer.from(token, 'base64'); });
}
for (let rank = 0; rank < tokens.length; ++rank) {
    const token = tokens[rank];
    if (!token || token.length === 0 || token.length > 255) {
        console.error(`token-ranks: rank ${rank} is missing or has ${token?.length} bytes`);
        process.exit(1);
    }
}

const pattern = Buffer.from(data.pat_str, 'utf8');
const u32 = (value) => { const b = Buffer.alloc(4); b.writeUInt32LE(value); return b; };
const parts = [Buffer.from('TKRANKS1', 'latin1'), u32(pattern.length), pattern, u32(tokens.length)];
for (const token of tokens)
    parts.push(Buffer.from([token.length]), token);
const bytes = Buffer.concat(parts);
let previous = null;
try {
    previous = fs.readFileSync(output);
} catch {}
if (!previous || !previous.equals(bytes))
    fs.writeFileSync(output, bytes);
