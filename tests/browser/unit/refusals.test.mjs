// The service's refusals and the page's words for them: every code that the C++ of the routes, the
// accounts and the shell can send ({"error": code, ...}) is one that the page reads with words of its
// own, in every language. A code added to the service without words would show its English message in
// the middle of a German page; this test names it. The codes are read from the sources themselves:
// every quoted lower-case word-with-hyphens there ("admins-only", 'too-late' in a rule's SQL) is a
// code, unless it is one of the few below that are something else; a code of one word ("twice") is
// read where a refusal is written: a row of the refusals' table ({"twice", 400, ...}), a refuse() or
// answer_refusal() of it, a comparison of a code or refusal with it.

import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { test } from "node:test";
import { refusal_codes } from "../../../scripts/api.js";
import { languages } from "../../../scripts/i18n.js";

const root = new URL("../../../", import.meta.url);
const folders = ["main", "accounts", "shell"];

// what else such a quoted word is, and for the two refusals the page answers without refusal words,
// the words it answers with
const not_refusals = {
    "renewal-due": null, // the session store's own signal to renew a session inside a write, never sent
    "user-changed": null, // a remembered login's check that the user's row is as it was; a refusal reads the row afresh, never sent
    "keep-alive": null, // the comment line that keeps an event stream open
    "no-store": null, // a Cache-Control value
    "tally-session": null, // the names of the cookies
    "tally-device": null,
    "bad-token": null, // a script's API token refused (a 401): the page sends no token, so never gets it
    "no-session": "api.session_ended", // a 401: the page's session ends, whatever the body says
    "too-many-tries": "api.login_429", // the login's 429, whose words say how long to wait (Retry-After)
};

const code_patterns = [
    /["']([a-z]+(?:-[a-z]+)+)["']/g,
    /\{"([a-z]+)", [45]\d\d,/g,
    /\brefuse\(c, \d+, "([a-z]+)"/g,
    /\banswer_refusal\(c, "([a-z]+)"/g,
    /\b(?:code|refusal) == "([a-z]+)"/g,
];

function codes_in_sources() {
    const found = new Map();
    for (const folder of folders) {
        for (const name of readdirSync(new URL(`${folder}/`, root))) {
            if (!/\.(cpp|hpp)$/.test(name)) continue;
            const text = readFileSync(new URL(`${folder}/${name}`, root), "utf8");
            for (const pattern of code_patterns) {
                for (const [, code] of text.matchAll(pattern)) if (!found.has(code)) found.set(code, `${folder}/${name}`);
            }
        }
    }
    return found;
}

test("every code the service's sources send is read by the page, with words in every language", () => {
    const found = codes_in_sources();
    // the reading itself: a few codes from each place they are written
    for (const code of ["admins-only", "too-late", "cross-origin", "session-not-ended", "twice", "not-waiting", "last-admin"]) {
        assert.ok(found.has(code), `${code} is not read from the sources: has the test stopped reading them?`);
    }
    for (const [code, where] of found) {
        if (code in not_refusals) continue;
        assert.ok(refusal_codes.includes(code),
            `${code} (${where}) is not in refusal_codes of scripts/api.js: give it words, or list it here as no refusal`);
    }
    for (const [code, key] of Object.entries(not_refusals)) {
        if (key === null) continue;
        for (const [language, table] of Object.entries(languages)) assert.ok(key in table, `${language} has no ${key}`);
        assert.ok(!refusal_codes.includes(code), `${code} is answered with ${key}, not with refusal words`);
    }
    for (const code of refusal_codes) {
        assert.ok(found.has(code), `${code} of refusal_codes is sent nowhere in ${folders.join(", ")}`);
        for (const [language, table] of Object.entries(languages)) {
            const words = table[`refusal.${code}`];
            assert.ok(typeof words === "string" && words.trim() !== "", `${language} has no words for the refusal ${code}`);
        }
    }
});
