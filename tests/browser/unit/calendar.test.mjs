// The calendar the totals and streaks are counted in: local days, the week's first day by locale, the
// spans of "this week" and "this month", and the words for how long ago something was. Each case names
// its zone: the answers must follow the browser's zone, not UTC and not the machine running the test.

import assert from "node:assert/strict";
import { test } from "node:test";
import { add_days, day_key, days_between, first_day_of_week, in_period, next_day, period_range } from "../../../scripts/calendar.js";
import { in_zone } from "./zone.mjs";

const at = (iso) => Date.parse(iso);
const iso = (ms) => new Date(ms).toISOString();

test("days: the local date of an instant, the next day, and days between, across month ends and clock changes", () => {
    const keys = [
        ["Asia/Tokyo", "2024-01-31T15:30:00Z", "2024-02-01"],
        ["America/Los_Angeles", "2024-03-01T07:30:00Z", "2024-02-29"],
        ["Pacific/Chatham", "2024-12-31T11:00:00Z", "2025-01-01"],
        ["UTC", "0050-06-01T00:00:00Z", "0050-06-01"],
    ];
    for (const [zone, instant, want] of keys) in_zone(zone, () => assert.equal(day_key(at(instant)), want, `${instant} in ${zone}`));

    const next = [
        ["UTC", "2024-01-31", "2024-02-01"], ["UTC", "2024-02-28", "2024-02-29"], ["UTC", "2023-02-28", "2023-03-01"],
        ["UTC", "2024-12-31", "2025-01-01"], ["UTC", "0099-12-31", "0100-01-01"],
        ["Europe/Berlin", "2024-03-30", "2024-03-31"], ["Europe/Berlin", "2024-03-31", "2024-04-01"],
        ["America/Sao_Paulo", "2018-11-03", "2018-11-04"], // the clock skipped that midnight
        // Samoa moved across the date line: 30 December 2011 never happened there
        ["Pacific/Apia", "2011-12-29", "2011-12-31"], ["UTC", "2011-12-29", "2011-12-30"],
    ];
    for (const [zone, key, want] of next) in_zone(zone, () => assert.equal(next_day(key), want, `after ${key} in ${zone}`));

    assert.equal(days_between("2024-02-28", "2024-03-01"), 2);
    assert.equal(days_between("2024-12-31", "2025-01-01"), 1);
    assert.equal(days_between("2024-05-02", "2024-05-01"), -1);
    in_zone("Europe/Berlin", () => assert.equal(days_between("2024-03-30", "2024-04-01"), 2, "a 23-hour day is a day"));

    // pure calendar arithmetic, over month and year ends and leap days
    for (const [key, n, want] of [["2024-02-28", 1, "2024-02-29"], ["2023-02-28", 1, "2023-03-01"], ["2024-12-30", 3, "2025-01-02"],
        ["2024-03-01", -1, "2024-02-29"], ["2024-05-01", 0, "2024-05-01"], ["2011-12-29", 1, "2011-12-30"]]) {
        assert.equal(add_days(key, n), want, `${key} + ${n}`);
    }
});

test("this week begins at local midnight of the locale's first day; this month at the 1st", () => {
    const cases = [
        // zone, now, period, first day (1 Monday ... 7 Sunday), from, to
        ["UTC", "2024-05-01T10:00:00Z", "week", 1, "2024-04-29T00:00:00.000Z", "2024-05-06T00:00:00.000Z"],
        ["UTC", "2024-05-01T10:00:00Z", "week", 7, "2024-04-28T00:00:00.000Z", "2024-05-05T00:00:00.000Z"],
        ["UTC", "2024-05-01T10:00:00Z", "week", 6, "2024-04-27T00:00:00.000Z", "2024-05-04T00:00:00.000Z"],
        ["UTC", "2024-05-01T10:00:00Z", "week", 3, "2024-05-01T00:00:00.000Z", "2024-05-08T00:00:00.000Z"],
        ["UTC", "2024-05-05T23:59:59Z", "week", 1, "2024-04-29T00:00:00.000Z", "2024-05-06T00:00:00.000Z"],
        ["UTC", "2024-05-05T00:00:00Z", "week", 7, "2024-05-05T00:00:00.000Z", "2024-05-12T00:00:00.000Z"],
        // Sunday evening in New York is Monday in UTC: the week is New York's
        ["America/New_York", "2024-05-06T02:00:00Z", "week", 1, "2024-04-29T04:00:00.000Z", "2024-05-06T04:00:00.000Z"],
        ["Asia/Tokyo", "2024-05-05T16:00:00Z", "week", 1, "2024-05-05T15:00:00.000Z", "2024-05-12T15:00:00.000Z"],
        // a week with the spring clock change is 167 hours long, and still ends at midnight
        ["Europe/Berlin", "2024-03-28T12:00:00Z", "week", 1, "2024-03-24T23:00:00.000Z", "2024-03-31T22:00:00.000Z"],
        ["UTC", "2024-02-29T12:00:00Z", "month", 1, "2024-02-01T00:00:00.000Z", "2024-03-01T00:00:00.000Z"],
        ["UTC", "2024-12-31T23:59:59Z", "month", 1, "2024-12-01T00:00:00.000Z", "2025-01-01T00:00:00.000Z"],
        ["Asia/Tokyo", "2024-03-31T16:00:00Z", "month", 1, "2024-03-31T15:00:00.000Z", "2024-04-30T15:00:00.000Z"],
        ["America/Sao_Paulo", "2018-11-10T12:00:00Z", "month", 1, "2018-11-01T03:00:00.000Z", "2018-12-01T02:00:00.000Z"],
        // the week begins when the day does where the clock skips midnight
        ["America/Sao_Paulo", "2018-11-06T12:00:00Z", "week", 7, "2018-11-04T03:00:00.000Z", "2018-11-11T02:00:00.000Z"],
    ];
    for (const [zone, now, period, first, from, to] of cases) {
        in_zone(zone, () => {
            const range = period_range(period, at(now), first);
            assert.deepEqual([iso(range.from), iso(range.to)], [from, to], `${period} of ${now} in ${zone}, first day ${first}`);
        });
    }
    assert.equal(period_range("all", at("2024-05-01T10:00:00Z"), 1), null);
});

test("what counts for a period: readable times inside its span; everything for all time", () => {
    in_zone("UTC", () => {
        const week = period_range("week", at("2024-05-01T10:00:00Z"), 1);
        const cases = [
            [at("2024-04-29T00:00:00Z"), true], [at("2024-05-05T23:59:59.999Z"), true],
            [at("2024-04-28T23:59:59.999Z"), false], [at("2024-05-06T00:00:00Z"), false], [NaN, false],
        ];
        for (const [instant, want] of cases) assert.equal(in_period(instant, week), want, String(instant && iso(instant)));
        assert.ok(in_period(NaN, null), "an unreadable time counts for all time");
        assert.ok(in_period(at("1999-01-01T00:00:00Z"), null));
    });
});

// Browsers without Intl.Locale week information (Firefox at the time of writing) go by the region.
function without_week_info(body) {
    const proto = Intl.Locale.prototype;
    const saved = ["getWeekInfo", "weekInfo"].map((name) => [name, Object.getOwnPropertyDescriptor(proto, name)]);
    for (const [name] of saved) delete proto[name];
    try {
        return body();
    } finally {
        for (const [name, descriptor] of saved) if (descriptor) Object.defineProperty(proto, name, descriptor);
    }
}

test("the week's first day comes from the locale, with or without Intl's week information", () => {
    const cases = [
        ["en-GB", 1], ["de-DE", 1], ["fr", 1], ["en-US", 7], ["en", 7], ["pt-BR", 7], ["he", 7], ["ja-JP", 7],
        ["ar-EG", 6], ["fa-IR", 6], ["dv-MV", 5],
    ];
    for (const [tag, want] of cases) assert.equal(first_day_of_week(tag), want, `${tag} with week information`);
    without_week_info(() => {
        assert.equal(typeof new Intl.Locale("en").getWeekInfo, "undefined", "the week information is still there");
        for (const [tag, want] of cases) assert.equal(first_day_of_week(tag), want, `${tag} by region`);
        assert.equal(first_day_of_week("und"), 7, "no language, no region: the likely one, US");
    });
    for (const tag of ["", "not a locale!", undefined]) assert.equal(first_day_of_week(tag), 1, `${tag}: Monday`);
});
