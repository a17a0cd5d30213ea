// The page's offline snapshot: what the service last gave comes back from localStorage as it went in,
// the household's settings and approvals with the ledger, so that a page opened without the service
// still says whose task is whose; what is not of the form (an older page's, a hand-edited one) is
// skipped rather than shown, and storage that refuses leaves the page without a snapshot, not broken.

import assert from "node:assert/strict";
import { afterEach, beforeEach, test } from "node:test";
import {
    clear_snapshot, kept_admins, kept_approvals, kept_people, kept_schedules, kept_settings, read_snapshot, save_snapshot,
} from "../../../scripts/snapshot.js";
import { initial_state, reduce } from "../../../scripts/state.js";
import { words_in } from "../../../scripts/i18n.js";

/** @type {Map<string, string>} */
let stored;
beforeEach(() => {
    stored = new Map();
    globalThis.localStorage = {
        getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => { stored.set(k, String(v)); }, removeItem: (k) => { stored.delete(k); },
    };
});
afterEach(() => { delete globalThis.localStorage; });

const rota = { tid: 4, name: "Dishes", points: 3, every: "1", assign: "rotation", people: [1, 2], approval: false, retired: false };
const alone = { tid: 5, name: "Car", points: 9, every: "", assign: "person", people: [2], approval: true, retired: false };
const waits = { id: 7, uid: 2, tid: 5, time: "2027-01-04T09:00:00Z", pointsGained: 9, state: "waiting", note: "" };
const rejected = { id: 8, uid: 2, tid: 5, time: "2027-01-03T09:00:00Z", pointsGained: 9, state: "rejected", note: "not yet" };

test("what was saved comes back, each part with its time, the household's beside the ledger's", () => {
    save_snapshot("history", [{ uid: 1, tid: 4, time: "t", pointsGained: 3 }], 100);
    save_snapshot("people", [[1, "Ann"], [2, "Bo"]], 200);
    save_snapshot("settings", [rota, alone], 300);
    save_snapshot("approvals", [waits, rejected], 300);
    const kept = read_snapshot();
    assert.equal(kept.history?.at, 100);
    assert.equal(kept.settings?.at, 300);
    assert.deepEqual(kept_settings(kept.settings), [rota, alone]);
    assert.deepEqual(kept_approvals(kept.approvals), [waits, rejected]);
    assert.deepEqual([...(kept_people(kept.people) ?? [])], [[1, "Ann"], [2, "Bo"]]);
    // a later save of one part keeps the others
    save_snapshot("settings", [alone], 400);
    assert.deepEqual(kept_settings(read_snapshot().settings), [alone]);
    assert.equal(read_snapshot().history?.at, 100);
    clear_snapshot();
    assert.deepEqual(Object.values(read_snapshot()).filter(Boolean), []);
    assert.equal(kept_settings(undefined), undefined);
    assert.equal(kept_approvals(undefined), undefined);
});

test("parts and entries that are not of the form are skipped", () => {
    const bad_settings = [
        { ...rota, assign: "everyone" }, { ...rota, people: null }, { ...rota, people: [1, "2"] }, { ...rota, approval: 1 },
        { ...rota, retired: 0 }, { ...rota, tid: 1.5 }, { ...rota, every: 1 }, null, "Dishes", [4, "Dishes"],
    ];
    const bad_approvals = [{ ...waits, state: "approved" }, { ...waits, note: null }, { ...waits, id: "7" }, null];
    save_snapshot("settings", [...bad_settings, alone], 1);
    save_snapshot("approvals", [...bad_approvals, waits], 1);
    const kept = read_snapshot();
    assert.deepEqual(kept_settings(kept.settings), [alone]);
    assert.deepEqual(kept_approvals(kept.approvals), [waits]);
    for (const part of [{ value: "x", at: 1 }, { value: [], at: "1" }, { at: 1 }, null, 5]) {
        stored.set("tally.snapshot", JSON.stringify({ settings: part, approvals: part }));
        assert.equal(read_snapshot().settings, undefined, JSON.stringify(part));
        assert.equal(read_snapshot().approvals, undefined, JSON.stringify(part));
    }
    stored.set("tally.snapshot", "{not json");
    assert.deepEqual(Object.values(read_snapshot()).filter(Boolean), []);
    assert.deepEqual(kept_admins({ value: [1, "2", 3.5, 4] }), [1, 4]);
    assert.deepEqual([...(kept_schedules({ value: [[4, null], [5, [1, 2]], [6, "x"], ["7", 1]] }) ?? [])], [[4, null], [5, [1, 2]]]);
    // weekdays without a day of the week would have the due rule look for the next one forever
    assert.deepEqual([...(kept_schedules({ value: [[8, []], [9, [0]], [10, [2, 9]], [11, 0], [12, [3, 1, 3]]] }) ?? [])], [[12, [1, 3]]]);
});

test("storage that refuses keeps nothing and breaks nothing", () => {
    globalThis.localStorage = {
        getItem() { throw new Error("denied"); }, setItem() { throw new Error("full"); }, removeItem() { throw new Error("denied"); },
    };
    save_snapshot("settings", [rota], 1);
    assert.deepEqual(Object.values(read_snapshot()).filter(Boolean), []);
    clear_snapshot();
});

test("a page started from the snapshot has the kept settings and approvals, and a logout drops them", () => {
    const words = words_in("en");
    const user = { uid: 2, name: "Bo", role: "member" };
    let state = reduce(initial_state({ words, first_day: 1 }), {
        type: "start", user, tasks: [], history: [], listed_at: null, waiting: [], settings: [rota, alone], approvals: [waits],
    });
    assert.deepEqual([...state.settings], [[4, rota], [5, alone]]);
    assert.deepEqual(state.approvals, [waits]);
    state = reduce(state, { type: "leave", farewell: "" });
    assert.equal(state.settings.size, 0);
    assert.deepEqual(state.approvals, []);
    // without a snapshot of them, none
    state = reduce(state, { type: "start", user, tasks: [], history: [], listed_at: null, waiting: [] });
    assert.equal(state.settings.size, 0);
    assert.deepEqual(state.approvals, []);
});
