// Writes the licence list shown on the licence page: every npm package that ends up in the
// binary (the lockfile's non-development packages) with its own licence files, then the Debian
// copyright files of the libraries we link, named by their licences.
//   node generate-licenses.mjs <output.json> <assets dir> [<name>=<Debian copyright file>]...
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeIfChanged } from './writeifchanged.mjs';

const [outPath, assetsDir, ...debian] = process.argv.slice(2);
const licenceTexts = join(dirname(fileURLToPath(import.meta.url)), 'licence-texts');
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
        // A package without a licence file: the standard text of the licence it declares, from
        // Debian's common licences or, for those Debian keeps none of (MIT), from ours.
        const common = [`/usr/share/common-licenses/${info.license}`, join(licenceTexts, info.license ?? '')]
            .find((file) => info.license && existsSync(file));
        if (!common)
            fail(`${name} ships no licence file and its licence "${info.license}" has no standard text here`);
        text = `${name} is licensed under ${info.license}; it ships no licence file, so here is the ` +
            `standard text of that licence.\n\n${readFileSync(common, 'utf8').trimEnd()}`;
    }
    entries.push({ name, version: info.version ?? '', license: info.license ?? '', text });
}

// A Debian copyright file (the machine-readable format): the licence of its "Files: *"
// paragraph, in the names people know, and the file as text to read, without the format's
// continuation marks, followed by the full texts it points to in /usr/share/common-licenses.
const knownNames = {
    'Expat': 'MIT', 'LGPL-3': 'LGPL-3.0', 'LGPL-2.1': 'LGPL-2.1', 'LGPL-2': 'LGPL-2.0', 'GPL-2': 'GPL-2.0',
    'GPL-3': 'GPL-3.0', 'GPL-2+': 'GPL-2.0-or-later', 'GPL-3+': 'GPL-3.0-or-later', 'LGPL-3+': 'LGPL-3.0-or-later',
    'BSD-2-clause': 'BSD-2-Clause', 'BSD-3-clause': 'BSD-3-Clause', 'Apache': 'Apache-1.0',
};
const spdx = (name) => knownNames[name] ?? name;
export function readDebianCopyright(name, file) {
    const raw = readFileSync(file, 'utf8');
    const paragraphs = raw.split(/\n\s*\n/);
    let main = '';
    for (const paragraph of paragraphs) {
        if (/^Files:\s*\*\s*$/m.test(paragraph)) {
            const match = paragraph.match(/^License:[ \t]*(.+)$/m);
            if (match)
                main = match[1].trim();
            break;
        }
    }
    if (!main)
        fail(`the copyright file of ${name} (${file}) names no licence for its files`);
    // "LGPL-3 or GPL-2" -> "LGPL-3.0 or GPL-2.0"; "with Qt-1.0 exception" and the like kept.
    const license = main.replace(/[A-Za-z][\w.+-]*/g, (word) => spdx(word));
    // One space of indentation marks a continued field; a lone "." an empty line.
    const readable = raw.split('\n')
        .map((line) => line === ' .' ? '' : line.replace(/^ /, ''))
        .join('\n').trimEnd();
    const fullTexts = [];
    for (const word of main.split(/\s+/)) {
        const common = `/usr/share/common-licenses/${word.replace(/\+$/, '')}`;
        if (/^(L?GPL|Apache|Artistic|MPL|GFDL)/.test(word) && existsSync(common) && !fullTexts.some((t) => t.path === common))
            fullTexts.push({ path: common, text: readFileSync(common, 'utf8').trimEnd() });
    }
    let text = `${name} is licensed under ${license}.\n\n${readable}`;
    for (const full of fullTexts)
        text += `\n\n\n${'='.repeat(72)}\nThe full text of ${spdx(full.path.split('/').pop())} (${full.path}):\n\n${full.text}`;
    return { name, version: '', license, text };
}

for (const argument of debian) {
    const split = argument.indexOf('=');
    const name = argument.slice(0, split);
    const file = argument.slice(split + 1);
    if (split <= 0 || !existsSync(file))
        fail(`the copyright file of ${name} (${file}) is missing; run scripts/deps`);
    entries.push(readDebianCopyright(name, file));
}

const text = JSON.stringify(entries, null, 1) + '\n';
writeIfChanged(outPath, text);
