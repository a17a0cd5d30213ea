// The service worker keeps the page's files so that it opens without the service: a file the page
// loads that is missing from its list would make the page fail offline, and only then. The list is
// made by tools/gen_page_files.mjs; here it is checked to be what the tool makes now, and, apart from
// the tool, against every script, language table and linked file there is, and the worker is run far
// enough to see that it keeps what the list names.

import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { test } from "node:test";
import vm from "node:vm";
import { list_page_files, output_path, page_files_source } from "../../../tools/gen_page_files.mjs";

const root = new URL("../../../", import.meta.url);
const read = (path) => readFileSync(new URL(path, root), "utf8");

// The list as the worker gets it: the generated file run as the script it is.
function kept_list() {
    const context = vm.createContext({});
    vm.runInContext(`${read(output_path)}\nglobalThis.list = page_files;`, context);
    return Array.from(context.list);
}

test("the list of the page's files is the one the tool makes from the page as it is now", () => {
    assert.equal(read(output_path), page_files_source(list_page_files(root)),
        `${output_path} is out of date: run npm run page-files (node tools/gen_page_files.mjs)`);
});

test("the list names every script, language table and linked file of the page", () => {
    const kept = new Set(kept_list());
    const scripts_in = (dir) => readdirSync(new URL(`scripts/${dir}`, root)).filter((name) => name.endsWith(".js"))
        .map((name) => `/scripts/${dir}${name}`);
    const scripts = [...scripts_in(""), ...scripts_in("views/"), ...scripts_in("lang/")];
    const page = read("frontend/index.html");
    const linked = [...page.matchAll(/(?:href|src)="(\/(?:frontend|scripts)\/[^"]+)"/g)].map((m) => m[1]);
    for (const path of ["/frontend/", ...scripts, ...linked]) assert.ok(kept.has(path), `${path} is not kept`);
    // and every import of every script names a file that is there
    for (const path of scripts) {
        for (const m of read(path.slice(1)).matchAll(/\bfrom "(\.{1,2}\/[^"]+)";$/gm)) {
            const target = new URL(m[1], `http://page${path}`).pathname;
            assert.ok(kept.has(target), `${path} imports ${m[1]}, which is not kept`);
        }
    }
    for (const file of ["frontend/sw.js", output_path]) {
        assert.ok(!read(file).includes("{{"), `frontend/ is loaded as templates: two opening braces in ${file} would stop the service`);
    }
});

test("the worker caches every file of the list when it installs, and answers for them", async () => {
    const added = [];
    const handlers = {};
    const context = vm.createContext({
        URL, Promise,
        // a worker's requests are relative to its origin
        Request: class { constructor(path) { this.url = new URL(path, "http://page").href; } },
        importScripts: (path) => vm.runInContext(read(path.slice(1)), context),
        self: {
            location: { origin: "http://page" },
            addEventListener: (type, handler) => { handlers[type] = handler; },
            skipWaiting: async () => {},
        },
        caches: { open: async () => ({ addAll: async (requests) => added.push(...requests.map((r) => new URL(r.url).pathname)) }) },
        fetch: async () => ({ ok: false }),
    });
    vm.runInContext(read("frontend/sw.js"), context);
    let done = null;
    handlers.install({ waitUntil: (work) => { done = work; } });
    await done;
    assert.deepEqual(added, kept_list());
    // a page file is answered for; a route of the service is left to the network
    const answered = (path) => {
        let took = false;
        handlers.fetch({ request: { method: "GET", url: `http://page${path}` }, respondWith: () => { took = true; } });
        return took;
    };
    assert.deepEqual(["/scripts/views/today.js", "/frontend/?lang=de", "/getTasks"].map(answered), [true, true, false]);
});
