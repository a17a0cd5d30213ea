// The key made at each tap: a version 4 UUID, from crypto.randomUUID() where the context has it, else
// from crypto.getRandomValues() (plain HTTP to a LAN address), in the same form either way.

import assert from "node:assert/strict";
import { test } from "node:test";
import { new_key } from "../../../scripts/keys.js";

const v4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

test("without randomUUID the key is a version 4 UUID made from random bytes, whatever the bytes", () => {
    for (const fill of [0x00, 0xff, 0x5a]) {
        const source = { getRandomValues: (bytes) => bytes.fill(fill) };
        assert.match(new_key(source), v4, `bytes of ${fill}`);
    }
    assert.equal(new_key({ getRandomValues: (bytes) => bytes.fill(0) }), "00000000-0000-4000-8000-000000000000");
    const keys = new Set(Array.from({ length: 1000 }, () => new_key({ getRandomValues: (b) => globalThis.crypto.getRandomValues(b) })));
    assert.equal(keys.size, 1000, "a thousand keys, none twice");
});

test("where randomUUID exists it makes the key", () => {
    assert.equal(new_key({ randomUUID: () => "given", getRandomValues: () => assert.fail("not asked") }), "given");
    assert.match(new_key(), v4);
});
