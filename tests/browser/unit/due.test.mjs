// The due rule and whose turn it is, from the table that tally-admin's tests run too
// (tests/shared/due_cases.json): each case in its own zone. Then the Today list that the page builds
// from it, and the reading of the published schedule file.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { due_state, for_user, learned_rhythm, read_schedules, today_list, whose_task, whose_turn } from "../../../scripts/due.js";
import { standing_entries } from "../../../scripts/reversals.js";
import { time_value } from "../../../scripts/times.js";
import { in_zone } from "./zone.mjs";

const table = JSON.parse(readFileSync(new URL("../../shared/due_cases.json", import.meta.url), "utf8"));
const at = (iso) => Date.parse(iso);

test("the shared table: when a task is due", () => {
    assert.ok(table.due.length >= 10, "the table lost its cases");
    for (const c of table.due) {
        in_zone(c.zone, () => {
            const instants = c.times.map(time_value);
            assert.deepEqual(due_state({ points: c.points, schedule: c.schedule, instants }, at(c.now)), c.want, `${c.what} (${c.zone})`);
        });
    }
});

test("the shared table: whose turn it is", () => {
    assert.ok(table.turn.length >= 5, "the table lost its cases");
    for (const c of table.turn) {
        in_zone(c.zone, () => {
            const entries = c.entries.map((e) => ({ uid: e.uid, at: time_value(e.time) }));
            assert.equal(whose_turn(entries, at(c.now)), c.want, `${c.what} (${c.zone})`);
        });
    }
});

test("the shared table: whose task it is", () => {
    assert.ok(table.assigned.length >= 8, "the table lost its cases");
    for (const c of table.assigned) {
        in_zone(c.zone, () => {
            const entries = c.entries.map((e) => ({ uid: e.uid, at: time_value(e.time) }));
            assert.equal(whose_task({ assign: c.assign, people: c.people }, entries, at(c.now)), c.want, `${c.what} (${c.zone})`);
        });
    }
});

test("Today lists a task of one person's or a rotation's to whose it is, and anyone's to everyone", () => {
    in_zone("UTC", () => {
        const now = at("2024-05-11T12:00:00Z");
        const tasks = [{ tid: 1, points: 5 }, { tid: 2, points: 3 }, { tid: 3, points: 2 }];
        const schedules = new Map([[1, 1], [2, 1], [3, 1]]);
        const entries = [{ uid: 2, tid: 2, time: "2024-05-09T08:00:00Z" }];
        const assignments = new Map([[1, { assign: "person", people: [2] }], [2, { assign: "rotation", people: [2, 3] }]]);
        const lines = today_list(tasks, entries, schedules, now, assignments);
        assert.deepEqual(lines.map((l) => [l.task.tid, l.assign, l.turn]), [[2, "rotation", 3], [1, "person", 2], [3, "anyone", null]]);
        assert.deepEqual(for_user(lines, 2).map((l) => l.task.tid), [1, 3], "bob: his own and anyone's");
        assert.deepEqual(for_user(lines, 3).map((l) => l.task.tid), [2, 3], "carol: the rotation's turn and anyone's");
        // bob's turn taken back: the rotation is back at bob, as the entries that count say
        const undone = [...entries, { uid: 2, tid: 2, time: "2024-05-10T08:00:00Z", pointsGained: -1 }]
            .map((e) => ({ pointsGained: 1, ...e }));
        const back = today_list(tasks, standing_entries(undone), schedules, now, assignments);
        assert.deepEqual(back.find((l) => l.task.tid === 2)?.turn, 2);
    });
});

test("the learned rhythm: the median of the last 8 gaps between days, from 4 days on", () => {
    const cases = [
        [[], null], [["2024-05-01", "2024-05-02", "2024-05-03"], null],
        [["2024-05-01", "2024-05-02", "2024-05-03", "2024-05-04"], 1],
        [["2024-05-01", "2024-05-03", "2024-05-10", "2024-05-11"], 2],
        // one long pause does not move a weekly rhythm
        [["2024-01-01", "2024-01-08", "2024-01-15", "2024-03-15", "2024-03-22"], 7],
        // over a month end and a leap day
        [["2024-02-26", "2024-02-28", "2024-03-01", "2024-03-03"], 2],
    ];
    for (const [days, want] of cases) assert.equal(learned_rhythm(days), want, days.join());
});

test("Today: overdue first by how late, then due today in the catalogue's order; rewards and tasks not due left out", () => {
    in_zone("UTC", () => {
        const now = at("2024-05-11T12:00:00Z");
        const tasks = [
            { tid: 1, name: "Dishes", points: 5 },       // every day, done yesterday: due today
            { tid: 2, name: "Bathroom", points: 10 },    // every 7, done 12 days ago: 5 late
            { tid: 3, name: "Bins", points: 3 },         // every 3, done 5 days ago: 2 late
            { tid: 4, name: "Movie night", points: -50 },
            { tid: 5, name: "Windows", points: 8 },      // never done, no schedule: no rhythm
            { tid: 6, name: "Plants", points: 2 },       // every 2, never done: due today
            { tid: 7, name: "Car", points: 20 },         // none
        ];
        const done = (uid, tid, time) => ({ uid, tid, time, pointsGained: 1 });
        const entries = [
            done(1, 1, "2024-05-10T08:00:00Z"), done(2, 2, "2024-04-29T08:00:00Z"), done(3, 3, "2024-05-06T08:00:00Z"),
            done(1, 4, "2024-05-01T08:00:00Z"), done(2, 7, "2024-05-01T08:00:00Z"), done(1, 3, "2024-05-01T08:00:00Z"),
        ];
        const schedules = new Map([[1, 1], [2, 7], [3, 3], [4, 1], [6, 2], [7, null]]);
        const lines = today_list(tasks, entries, schedules, now);
        assert.deepEqual(lines.map((l) => [l.task.tid, l.state, l.late, l.turn]), [
            [2, "overdue", 5, 2],
            // two did the bins in the last weeks, once each: the one whose time is longest ago
            [3, "overdue", 2, 1],
            [1, "due", 0, 1],
            [6, "due", 0, null],
        ]);
    });
});

test("the schedule file: days of at least 1, null or days of the week per tid; anything else is skipped", () => {
    const schedules = read_schedules({
        schedule: [{ tid: 1, days: 7 }, { tid: 2, days: null }, { tid: 1, days: 3 }, { tid: 3, days: 0 }, { tid: 4, days: 1.5 },
            { tid: "5", days: 2 }, { tid: 6 }, null, { tid: 7, days: 14, extra: true }, { tid: 8, weekdays: [4, 1, 4] },
            { tid: 9, weekdays: [] }, { tid: 10, weekdays: [0, 3] }, { tid: 11, weekdays: [8] }, { tid: 12, weekdays: "mon" }],
    });
    assert.deepEqual([...schedules], [[1, 7], [2, null], [7, 14], [8, [1, 4]]]);
    for (const bad of [null, [], {}, { schedule: "x" }, "text"]) assert.equal(read_schedules(bad).size, 0, JSON.stringify(bad));
});
