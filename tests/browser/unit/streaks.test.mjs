// Streaks are counted in calendar days of the browser's zone. A streak that breaks at a month end, a
// clock change or midnight UTC, or that survives a missed day, is shown to the user as a fact.

import assert from "node:assert/strict";
import { test } from "node:test";
import { streaks, streaks_by_user } from "../../../scripts/streaks.js";
import { in_zone } from "./zone.mjs";

const at = (iso) => Date.parse(iso);

test("current and longest streak across month ends, clock changes and zones", () => {
    const cases = [
        // what, zone, completion instants, now, { current, longest }
        ["nothing yet", "UTC", [], "2024-05-01T12:00:00Z", { current: 0, longest: 0 }],
        ["over a month end, in Tokyo (in UTC these are 30 January and 1 February)", "Asia/Tokyo",
            ["2024-01-30T23:00:00Z", "2024-02-01T01:00:00Z"], "2024-02-01T03:00:00Z", { current: 2, longest: 2 }],
        ["over a year end and a leap day", "UTC",
            ["2023-12-31T08:00:00Z", "2024-01-01T08:00:00Z", "2024-02-28T08:00:00Z", "2024-02-29T08:00:00Z", "2024-03-01T08:00:00Z"],
            "2024-03-01T20:00:00Z", { current: 3, longest: 3 }],
        ["several completions on one day count as one day", "UTC",
            ["2024-05-01T01:00:00Z", "2024-05-01T09:00:00Z", "2024-05-01T23:00:00Z", "2024-05-02T10:00:00Z"],
            "2024-05-02T12:00:00Z", { current: 2, longest: 2 }],
        ["a run that ended yesterday is still current: today is not over", "UTC",
            ["2024-04-29T10:00:00Z", "2024-04-30T10:00:00Z"], "2024-05-01T23:59:00Z", { current: 2, longest: 2 }],
        ["a whole day missed ends it", "UTC",
            ["2024-04-28T10:00:00Z", "2024-04-29T10:00:00Z", "2024-04-30T10:00:00Z"], "2024-05-02T00:01:00Z", { current: 0, longest: 3 }],
        ["the longest run need not be the last", "UTC",
            ["2024-04-01T10:00:00Z", "2024-04-02T10:00:00Z", "2024-04-03T10:00:00Z", "2024-04-10T10:00:00Z", "2024-04-11T10:00:00Z"],
            "2024-04-11T12:00:00Z", { current: 2, longest: 3 }],
        ["the order of the history does not matter", "UTC",
            ["2024-04-11T10:00:00Z", "2024-04-09T10:00:00Z", "2024-04-10T10:00:00Z"], "2024-04-11T12:00:00Z", { current: 3, longest: 3 }],
        // 23:30 on 29 March is still winter time: with summer time's offset it would fall on the 30th
        ["the spring clock change moves no evening to the next day", "Europe/Berlin",
            ["2024-03-29T22:30:00Z", "2024-03-31T10:00:00Z"], "2024-03-31T12:00:00Z", { current: 1, longest: 1 }],
        ["a 23-hour day and a 25-hour day are one day each", "America/New_York",
            ["2024-03-09T23:00:00-05:00", "2024-03-10T23:00:00-04:00", "2024-11-02T23:30:00-04:00", "2024-11-03T23:30:00-05:00",
                "2024-11-04T00:30:00-05:00"],
            "2024-11-04T12:00:00-05:00", { current: 3, longest: 3 }],
        // Samoa skipped 30 December 2011: nobody could complete anything that day
        ["a day the zone skipped is no gap", "Pacific/Apia",
            ["2011-12-29T12:00:00-10:00", "2011-12-31T12:00:00+14:00"], "2011-12-31T18:00:00+14:00", { current: 2, longest: 2 }],
        ["days after today are not counted yet", "UTC",
            ["2024-05-01T10:00:00Z", "2024-05-02T10:00:00Z", "2024-05-03T10:00:00Z"], "2024-05-01T12:00:00Z", { current: 1, longest: 1 }],
        ["times that cannot be read belong to no day", "UTC",
            [NaN, "2024-05-01T10:00:00Z", NaN], "2024-05-01T12:00:00Z", { current: 1, longest: 1 }],
    ];
    for (const [what, zone, times, now, want] of cases) {
        in_zone(zone, () => {
            const instants = times.map((t) => (typeof t === "string" ? at(t) : t));
            assert.deepEqual(streaks(instants, at(now)), want, what);
        });
    }
});

test("the same history gives the streak of the zone the browser is in", () => {
    // 01:00 and 23:00 UTC on one day: one day in UTC, two in New York and in Tokyo
    const times = [at("2024-05-01T01:00:00Z"), at("2024-05-01T23:00:00Z")];
    const now = at("2024-05-02T02:00:00Z");
    const seen = Object.fromEntries(["UTC", "America/New_York", "Asia/Tokyo"].map((zone) => [zone, in_zone(zone, () => streaks(times, now))]));
    assert.deepEqual(seen, {
        UTC: { current: 1, longest: 1 },
        "America/New_York": { current: 2, longest: 2 },
        "Asia/Tokyo": { current: 2, longest: 2 },
    });
});

test("streaks by user keep each user's days apart", () => {
    in_zone("UTC", () => {
        const entry = (uid, time) => ({ uid, tid: 1, time, pointsGained: 1 });
        const history = [
            entry(1, "2024-05-01T10:00:00Z"), entry(2, "2024-05-02T10:00:00Z"), entry(1, "2024-05-03T10:00:00Z"),
            entry(2, "2024-05-03T11:00:00Z"), entry(3, "not a time"),
        ];
        const by_user = streaks_by_user(history, (e) => Date.parse(e.time), at("2024-05-03T12:00:00Z"));
        assert.deepEqual([...by_user], [
            [1, { current: 1, longest: 1 }],
            [2, { current: 2, longest: 2 }],
            [3, { current: 0, longest: 0 }],
        ]);
    });
});
