// The page's own arithmetic: the order of the history, totals and ranks, when each task was last done,
// and the points the add form lets through. The service does none of this, so a mistake here is shown
// to the user as a fact.

import assert from "node:assert/strict";
import { test } from "node:test";
import { last_done_by_task, leaderboard, newest_first, parse_points, totals_by_user } from "../../../scripts/ledger.js";

const at = (time, tag) => ({ uid: 1, tid: 1, time, pointsGained: 1, tag });

test("newest first: dates compare as instants, undated entries go last in the service's order", () => {
    const history = [
        at("yesterday", "undated-a"),
        at("2024-05-01T19:00:00Z", "19z"),
        at("", "undated-b"),
        at("2024-05-01T20:00:00+02:00", "18z"), // later on the clock face, earlier in fact
        at("2024-05-03", "day"), // a date alone is local midnight: later than 1 May 19:00 UTC in every zone
        at("1", "undated-c"), // not a time, although Date.parse reads it as 2001
        at("2024-05-01T19:00:00.000Z", "19z-again"), // the same instant: the service's order stands
    ];
    const order = newest_first(history).map((h) => h.tag);
    assert.deepEqual(order, ["day", "19z", "19z-again", "18z", "undated-a", "undated-b", "undated-c"]);
    assert.equal(history[0].tag, "undated-a", "the input was reordered");
});

test("totals and ranks: ties share a rank and the next rank skips", () => {
    const history = [
        { uid: 3, tid: 1, time: "", pointsGained: 5 },
        { uid: 1, tid: 1, time: "", pointsGained: 10 },
        { uid: 2, tid: 2, time: "", pointsGained: 4 },
        { uid: 2, tid: 2, time: "", pointsGained: 6 },
        { uid: 4, tid: 3, time: "", pointsGained: -2 },
        { uid: 3, tid: 1, time: "", pointsGained: 0 },
    ];
    const board = leaderboard(totals_by_user(history));
    assert.deepEqual(board.map(({ uid, points, count, rank }) => [uid, points, count, rank]), [
        [1, 10, 1, 1],
        [2, 10, 2, 1],
        [3, 5, 2, 3],
        // a redemption: no completion, nothing earned
        [4, -2, 0, 4],
    ]);
    assert.deepEqual(leaderboard(totals_by_user([])), []);
});

test("last done: the latest readable time per task, else the last entry listed", () => {
    const done = (tid, time, uid) => ({ uid, tid, time, pointsGained: 1 });
    const entries = [
        done(1, "2024-05-01T10:00:00Z", 1),
        done(1, "2024-05-03T10:00:00Z", 2),
        done(1, "not a time", 3),              // a readable time beats one that is not
        done(1, "2024-05-02T10:00:00Z", 1),    // listed later, but earlier in time
        done(2, "someday", 1),
        done(2, "", 2),                        // none readable: the last listed
        done(3, "2024-05-01T12:00:00+02:00", 1),
        done(3, "2024-05-01T10:00:00Z", 2),    // the same instant: the last listed
    ];
    const last = last_done_by_task(entries);
    assert.deepEqual([...last].map(([tid, e]) => [tid, e.uid, e.time]), [
        [1, 2, "2024-05-03T10:00:00Z"],
        [2, 2, ""],
        [3, 2, "2024-05-01T10:00:00Z"],
    ]);
});

test("points from the form: whole numbers that survive the trip as JSON, nothing else", () => {
    const cases = [
        ["5", 5], [" 7 ", 7], ["-3", -3], ["+4", 4], ["-0", 0], ["007", 7],
        ["9007199254740991", 9007199254740991],
        ["", "Enter the task's points."], ["   ", "Enter the task's points."],
        ["2.5", "Points must be a whole number."], ["1e3", "Points must be a whole number."],
        ["0x10", "Points must be a whole number."], ["5 points", "Points must be a whole number."],
        ["５", "Points must be a whole number."], ["--1", "Points must be a whole number."],
        ["9007199254740992", "That number of points is too large."],
        ["-99999999999999999999", "That number of points is too large."],
    ];
    for (const [text, want] of cases) {
        const got = parse_points(text);
        if (typeof want === "number") {
            assert.deepEqual(got, { ok: true, value: want }, JSON.stringify(text));
            assert.ok(!Object.is(got.value, -0), `${JSON.stringify(text)} gave -0, which JSON writes as 0 but the page shows as -0`);
        } else {
            assert.deepEqual(got, { ok: false, message: want }, JSON.stringify(text));
        }
    }
});
