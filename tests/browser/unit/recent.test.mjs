// The names that logged in on a device lately: newest first, each once, five at most; storage that
// holds something else, or refuses, gives none.

import assert from "node:assert/strict";
import { test } from "node:test";
import { recent_logins, remember_login } from "../../../scripts/recent.js";

function memory_storage() {
    const items = new Map();
    return {
        getItem: (key) => (items.has(key) ? items.get(key) : null),
        setItem: (key, value) => items.set(key, String(value)),
        removeItem: (key) => items.delete(key),
    };
}

test("newest first, each name once, five at most", () => {
    const storage = memory_storage();
    for (const name of ["alice", "bob", "alice", "carol", "dave", "erin", "frank"]) remember_login(name, storage);
    assert.deepEqual(recent_logins(storage), ["frank", "erin", "dave", "carol", "alice"]);
    assert.deepEqual(remember_login("carol", storage), ["carol", "frank", "erin", "dave", "alice"]);
});

test("what is not a list of names reads as none, and storage that refuses keeps none", () => {
    const storage = memory_storage();
    for (const [text, want] of [["not json", []], ['{"a": 1}', []], ['["alice", 7, "", null, "bob"]', ["alice", "bob"]]]) {
        storage.setItem("tally.recent", text);
        assert.deepEqual(recent_logins(storage), want, text);
    }
    const refusing = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("denied"); } };
    assert.deepEqual(recent_logins(refusing), []);
    assert.deepEqual(remember_login("alice", refusing), ["alice"]);
});
