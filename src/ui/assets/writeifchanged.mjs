// Writes `text` to `path` only when it differs, so an unchanged output does not rebuild what
// depends on it.
import { readFileSync, writeFileSync } from 'node:fs';

export function writeIfChanged(path, text) {
    let previous = null;
    try {
        previous = readFileSync(path, 'utf8');
    } catch {}
    if (previous !== text)
        writeFileSync(path, text);
}
