// The names file: what tally-admin publishes is read leniently, whatever else is in it, and any way of
// not having it leaves the page showing "User <uid>" without an error.

import assert from "node:assert/strict";
import { afterEach, test } from "node:test";
import { load_people, people_path, read_people, user_label } from "../../../scripts/people.js";

const real_fetch = globalThis.fetch;
afterEach(() => { globalThis.fetch = real_fetch; });

test("well-formed entries are read; the rest, and members nobody asked for, are skipped", () => {
    const file = {
        version: 2,
        people: [
            { uid: 1, name: "alice", role: "admin" },
            { uid: 2, name: "Bob <b>B</b>" },
            { uid: 1, name: "not alice: the first entry for a uid stands" },
            { uid: "3", name: "a uid that is text" },
            { uid: 4.5, name: "a uid that is no integer" },
            { uid: 9007199254740993, name: "a uid beyond what a double holds exactly" },
            { uid: 5 },
            { uid: 6, name: 6 },
            { uid: 7, name: "   " },
            null, "carol", [8, "dave"],
            { uid: -1, name: "minus one" },
            { uid: 0, name: "zero" },
        ],
    };
    assert.deepEqual([...read_people(file)], [[1, "alice"], [2, "Bob <b>B</b>"], [-1, "minus one"], [0, "zero"]]);
    for (const value of [null, [], "people", 42, {}, { people: null }, { people: { uid: 1, name: "a" } }]) {
        assert.equal(read_people(value).size, 0, JSON.stringify(value));
    }
});

test("names fall back to the login's own name, then to User <uid>", () => {
    const people = new Map([[2, "bob"]]);
    const user = { uid: 1, name: "alice", role: "admin" };
    assert.equal(user_label(2, people, user), "bob");
    assert.equal(user_label(1, people, user), "alice");
    assert.equal(user_label(3, people, user), "User 3");
    assert.equal(user_label(1, new Map([[1, "Alice L."]]), user), "Alice L.", "the published name is the one shown everywhere");
    assert.equal(user_label(1, new Map(), null), "User 1");
});

test("a file that is missing or not JSON gives no names; one that cannot be had gives null, so the names shown stay", async () => {
    const answers = {
        "the published file": () => new Response('{"people": [{"uid": 2, "name": "bob"}, {"uid": 1, "name": "alice", "role": "admin"}]}', { status: 200 }),
        "missing (404)": () => new Response("", { status: 404 }),
        "not JSON": () => new Response("<html>oops</html>", { status: 200 }),
        "cut short": () => new Response('{"people": [{"uid": 2, "na', { status: 200 }),
        "no connection": () => { throw new TypeError("fetch failed"); },
        "no session (401)": () => new Response('{"error": "no-session"}', { status: 401 }),
        "a failure (500)": () => new Response("", { status: 500 }),
        "body cut off": () => new Response(new ReadableStream({ start(c) { c.error(new TypeError("terminated")); } }), { status: 200 }),
    };
    const asked = [];
    for (const [what, answer] of Object.entries(answers)) {
        globalThis.fetch = async (path, init) => {
            asked.push([path, init.cache]);
            return answer();
        };
        const got = await load_people();
        if (["no connection", "no session (401)", "a failure (500)", "body cut off"].includes(what)) {
            assert.equal(got, null, what);
            continue;
        }
        const published = what === "the published file";
        assert.deepEqual([...(got?.people ?? [])], published ? [[2, "bob"], [1, "alice"]] : [], what);
        assert.deepEqual(got?.admins, published ? [1] : [], what);
    }
    assert.deepEqual(asked[0], [people_path, "no-cache"], "the file is revalidated, so a rename shows at the next refresh");
    assert.equal(people_path, "/scripts/people.json");
});
