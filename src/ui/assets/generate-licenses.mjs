// Writes the licence list shown on the licence page: every npm package that ends up in the
// binary (the lockfile's non-development packages) with its own licence files, then the Debian
// copyright files of the libraries we link.
//   node generate-licenses.mjs <output.json> <assets dir> [<name>=<Debian copyright file>]...
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { writeIfChanged } from './writeifchanged.mjs';

const [outPath, assetsDir, ...debian] = process.argv.slice(2);
const fail = (message) => {
    process.stderr.write(`generate-licenses: ${message}\n`);
    process.exit(1);
};

let lock;
try {
    lock = JSON.parse(readFileSync(join(assetsDir, 'package-lock.json'), 'utf8'));
} catch (error) {
    fail(`cannot read ${assetsDir}/package-lock.json (${error.message})`);
}

const entries = [];
const packages = Object.entries(lock.packages ?? {})
    .filter(([path, info]) => path.startsWith('node_modules/') && !info.dev)
    .sort(([a], [b]) => a.localeCompare(b));
for (const [path, info] of packages) {
    const name = path.slice('node_modules/'.length);
    const dir = join(assetsDir, path);
    if (!existsSync(dir))
        fail(`${dir} is missing; run scripts/deps`);
    // LICENSE, LICENSE.md, LICENSE.txt, LICENSE_FONT, COPYING...: every one of them, in name order.
    const files = readdirSync(dir)
        .filter((file) => /^(licen[cs]e|copying)/i.test(file))
        .sort();
    let text = files.map((file) => readFileSync(join(dir, file), 'utf8').trimEnd()).join('\n\n');
    if (!text) {
        // A package without a licence file: the standard text of the licence it declares.
        const common = `/usr/share/common-licenses/${info.license}`;
        if (!info.license || !existsSync(common))
            fail(`${name} ships no licence file and its licence "${info.license}" has no standard text here`);
        text = `${name} is licensed under ${info.license}; it ships no licence file, so here is the ` +
            `standard text of that licence.\n\n${readFileSync(common, 'utf8').trimEnd()}`;
    }
    entries.push({ name, version: info.version ?? '', license: info.license ?? '', text });
}

for (const argument of debian) {
    const split = argument.indexOf('=');
    const name = argument.slice(0, split);
    const file = argument.slice(split + 1);
    if (split <= 0 || !existsSync(file))
        fail(`the copyright file of ${name} (${file}) is missing; run scripts/deps`);
    entries.push({ name, version: '', license: 'Debian copyright file', text: readFileSync(file, 'utf8').trimEnd() });
}

const text = JSON.stringify(entries, null, 1) + '\n';
writeIfChanged(outPath, text);
