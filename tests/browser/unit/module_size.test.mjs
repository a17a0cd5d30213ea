// The page stays a set of small modules: app.js only wires the views, and a view that grows past a
// screenful or two of code is a sign that it holds what belongs in a module of its own.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { test } from "node:test";

const scripts = new URL("../../../scripts/", import.meta.url);
const lines_of = (url) => readFileSync(url, "utf8").split("\n").length - 1;

test("app.js stays under 200 lines and every view under 300", () => {
    assert.ok(lines_of(new URL("app.js", scripts)) < 200, "scripts/app.js has 200 lines or more");
    const views = new URL("views/", scripts);
    const names = readdirSync(views).filter((name) => name.endsWith(".js"));
    assert.ok(names.length > 5, "the views are in scripts/views/");
    for (const name of names) assert.ok(lines_of(new URL(name, views)) < 300, `scripts/views/${name} has 300 lines or more`);
});
