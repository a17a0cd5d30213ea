// The weekly chart's numbers: eight calendar weeks of the browser's zone from the locale's first day,
// earned points only, entries outside them or without a readable time left out.

import assert from "node:assert/strict";
import { test } from "node:test";
import { axis_steps, week_starts, weekly_points } from "../../../scripts/weeks.js";
import { in_zone } from "./zone.mjs";

const at = (iso) => Date.parse(iso);
const time_of = (e) => Date.parse(e.time);

test("eight weeks, oldest first, each from local midnight of the first day, across a clock change", () => {
    in_zone("Europe/Berlin", () => {
        // Wednesday 10 April 2024; summer time began on Sunday 31 March
        const starts = week_starts(at("2024-04-10T10:00:00Z"), 1).map((ms) => new Date(ms).toString().slice(0, 24));
        assert.deepEqual(starts, ["Mon Feb 19 2024 00:00:00", "Mon Feb 26 2024 00:00:00", "Mon Mar 04 2024 00:00:00", "Mon Mar 11 2024 00:00:00",
            "Mon Mar 18 2024 00:00:00", "Mon Mar 25 2024 00:00:00", "Mon Apr 01 2024 00:00:00", "Mon Apr 08 2024 00:00:00"]);
    });
    in_zone("America/New_York", () => {
        const starts = week_starts(at("2024-04-10T10:00:00Z"), 7, 3).map((ms) => new Date(ms).toString().slice(0, 24));
        assert.deepEqual(starts, ["Sun Mar 24 2024 00:00:00", "Sun Mar 31 2024 00:00:00", "Sun Apr 07 2024 00:00:00"], "weeks from Sunday");
    });
});

test("points per person per week: earned only, in the browser's week, nothing outside the eight", () => {
    in_zone("UTC", () => {
        const now = at("2024-05-29T12:00:00Z"); // a Wednesday; the week began on Monday 27 May
        const e = (uid, time, pointsGained) => ({ uid, tid: 1, time, pointsGained });
        const entries = [
            e(2, "2024-05-27T00:00:00Z", 5),    // the first instant of this week
            e(2, "2024-05-26T23:59:59Z", 3),    // the last of the week before
            e(1, "2024-05-28T10:00:00Z", 10),
            e(1, "2024-05-28T11:00:00Z", -50),  // spent: not work done
            e(1, "2024-04-08T00:00:00Z", 7),    // the first instant of the oldest week
            e(1, "2024-04-07T23:00:00Z", 100),  // before it
            e(3, "2024-06-03T10:00:00Z", 9),    // next week
            e(3, "yesterday", 9),
        ];
        const { starts, people } = weekly_points(entries, time_of, now, 1);
        assert.equal(starts.length, 8);
        assert.equal(new Date(starts[0]).toISOString(), "2024-04-08T00:00:00.000Z");
        assert.deepEqual(people, [
            { uid: 1, points: [7, 0, 0, 0, 0, 0, 0, 10], total: 17 },
            { uid: 2, points: [0, 0, 0, 0, 0, 0, 3, 5], total: 8 },
        ]);
        assert.deepEqual(weekly_points([], time_of, now, 1).people, []);
    });
});

test("the axis: a round top at or above the largest value", () => {
    for (const [largest, want] of [[0, [0, 5]], [4, [0, 1, 2, 3, 4]], [5, [0, 2, 4, 6]], [37, [0, 10, 20, 30, 40]], [120, [0, 50, 100, 150]]]) {
        assert.deepEqual(axis_steps(largest), want, String(largest));
    }
});
