#!/usr/bin/env node
// Writes frontend/page_files.js: the list of the files the page loads, which the service worker keeps so
// that the page opens without the service. The list is found, not kept by hand: the page itself, what
// frontend/index.html links, every script that app.js imports (and they import, to the end), and the
// manifest's icons of up to 192 px (what a home screen shows; the larger ones are fetched when the app
// is installed, from the service). Run it after adding, renaming or removing any of them:
//
//   node tools/gen_page_files.mjs          (npm run page-files)
//
// The front end's unit tests fail while the file is not what this makes.

import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const output_path = "frontend/page_files.js";

// The page's URL paths and where the service finds them, relative to its working directory.
const mounts = [["/frontend/", "frontend/"], ["/scripts/", "scripts/"]];

/**
 * @param {string} path
 * @returns {string | null}
 */
function file_of(path) {
    for (const [url, dir] of mounts) if (path.startsWith(url)) return dir + path.slice(url.length);
    return null;
}

/**
 * The paths that a script imports, resolved against its own: `import ... from "./x.js"`,
 * `export ... from "./x.js"` and `import "./x.js"`, over as many lines as the statement takes.
 * @param {string} source
 * @param {string} path
 */
export function imports_of(source, path) {
    const found = [];
    for (const m of source.matchAll(/^\s*(?:(?:import|export)\b[^;"]*?\bfrom|import)\s*"([^"]+)";/gm)) {
        found.push(new URL(m[1], `http://page${path}`).pathname);
    }
    return found;
}

/**
 * The list, "/frontend/" first and the rest in order.
 * @param {URL} root  the directory that holds frontend/ and scripts/
 */
export function list_page_files(root) {
    const read = (/** @type {string} */ file) => readFileSync(new URL(file, root), "utf8");
    const kept = new Set();
    const page = read("frontend/index.html");
    const linked = [...page.matchAll(/(?:href|src)="(\/(?:frontend|scripts)\/[^"]+)"/g)].map((m) => m[1]);
    for (const path of linked) kept.add(path);

    const manifest_path = linked.find((path) => path.endsWith(".webmanifest"));
    if (manifest_path) {
        const manifest = JSON.parse(read(/** @type {string} */ (file_of(manifest_path))));
        for (const icon of manifest.icons ?? []) {
            const sizes = String(icon.sizes ?? "").split(/\s+/).map((size) => Number(size.split("x")[0]));
            if (sizes.every((size) => size <= 192)) kept.add(new URL(icon.src, `http://page${manifest_path}`).pathname);
        }
    }

    const scripts = linked.filter((path) => path.endsWith(".js"));
    while (scripts.length > 0) {
        const path = /** @type {string} */ (scripts.pop());
        const file = file_of(path);
        if (file === null) continue;
        for (const imported of imports_of(read(file), path)) {
            if (kept.has(imported)) continue;
            kept.add(imported);
            scripts.push(imported);
        }
    }
    return ["/frontend/", ...[...kept].filter((path) => path !== "/frontend/").sort()];
}

/** @param {string[]} list */
export function page_files_source(list) {
    return `// The files the page loads, which the service worker (sw.js) keeps so that the page opens without the
// service. Made by tools/gen_page_files.mjs from what index.html links, what the scripts import and the
// manifest's icons; do not change it by hand: run \`npm run page-files\`.
/* exported page_files */

const page_files = [
${list.map((path) => `    ${JSON.stringify(path)},`).join("\n")}
];
`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const root = new URL("../", import.meta.url);
    const list = list_page_files(root);
    writeFileSync(new URL(output_path, root), page_files_source(list));
    console.log(`${output_path}: ${list.length} files`);
}
