// The service worker keeps the page's files so that it opens without the service: a file the page
// loads that is missing from its list would make the page fail offline, and only then. So the list is
// checked against what the page imports and links.

import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { test } from "node:test";

const root = new URL("../../../", import.meta.url);
const read = (path) => readFileSync(new URL(path, root), "utf8");

test("the service worker keeps every script, language table and linked file of the page", () => {
    const worker = read("frontend/sw.js");
    const kept = new Set([...worker.matchAll(/"(\/(?:frontend|scripts)\/[^"]*)"/g)].map((m) => m[1]));
    const scripts = readdirSync(new URL("scripts/", root)).filter((name) => name.endsWith(".js")).map((name) => `/scripts/${name}`);
    const tables = readdirSync(new URL("scripts/lang/", root)).map((name) => `/scripts/lang/${name}`);
    const page = read("frontend/index.html");
    const linked = [...page.matchAll(/(?:href|src)="(\/(?:frontend|scripts)\/[^"]+)"/g)].map((m) => m[1]);
    for (const path of ["/frontend/", ...scripts, ...tables, ...linked]) assert.ok(kept.has(path), `${path} is not kept`);
    // and every import of every script names a file that is there
    for (const path of scripts) {
        for (const m of read(path.slice(1)).matchAll(/^import .* from "\.\/([^"]+)";$/gm)) {
            assert.ok(kept.has(`/scripts/${m[1]}`), `${path} imports ${m[1]}, which is not kept`);
        }
    }
    assert.ok(!worker.includes("{{"), "frontend/ is loaded as templates: two opening braces would stop the service");
});
