// Which stored time texts the page reads, and as which instant. The service keeps whatever a client
// sent; a text read as the wrong instant moves a completion to another day, week or streak, and a text
// that is no time at all must not become one (Date.parse makes "1" a date in 2001).

import assert from "node:assert/strict";
import { test } from "node:test";
import { is_date_only, time_value } from "../../../scripts/times.js";
import { in_zone } from "./zone.mjs";

const utc = (text) => Date.parse(text);

test("texts that name one instant read as it, in any zone", () => {
    const cases = [
        ["2024-05-01T19:00:00.000Z", "2024-05-01T19:00:00.000Z"],
        ["2024-05-01T19:00:00Z", "2024-05-01T19:00:00.000Z"],
        ["2024-05-01t19:00:00z", "2024-05-01T19:00:00.000Z"],
        ["2024-05-01 19:00Z", "2024-05-01T19:00:00.000Z"],
        ["2024-05-01T21:00:00+02:00", "2024-05-01T19:00:00.000Z"],
        ["2024-05-01T21:00:00+0200", "2024-05-01T19:00:00.000Z"],
        ["2024-05-01T21:00+02", "2024-05-01T19:00:00.000Z"],
        ["2024-05-01T14:30:00-04:30", "2024-05-01T19:00:00.000Z"],
        ["2024-05-01T19:00:00.1234567Z", "2024-05-01T19:00:00.123Z"],
        ["2024-05-01T19:00:00,5Z", "2024-05-01T19:00:00.500Z"],
        ["2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999Z"],
        ["  2024-05-01T19:00:00Z\n", "2024-05-01T19:00:00.000Z"],
        ["0099-01-01T00:00:00Z", "0099-01-01T00:00:00.000Z"],
        ["Wed, 01 May 2024 19:00:00 GMT", "2024-05-01T19:00:00.000Z"],
        ["1 may 2024 21:00 +0200", "2024-05-01T19:00:00.000Z"],
        ["Wed, 01 May 2024 14:00:00 -0500", "2024-05-01T19:00:00.000Z"],
    ];
    for (const zone of ["UTC", "Pacific/Kiritimati", "America/St_Johns"]) {
        in_zone(zone, () => {
            for (const [text, want] of cases) assert.equal(time_value(text), utc(want), `${JSON.stringify(text)} in ${zone}`);
        });
    }
});

test("a date alone, or a time without an offset, is the browser's local time", () => {
    const cases = [
        // zone, text, the instant it names
        ["Asia/Tokyo", "2024-05-01", "2024-04-30T15:00:00.000Z"],
        ["America/New_York", "2024-05-01", "2024-05-01T04:00:00.000Z"],
        ["America/New_York", "2024-01-15T09:30", "2024-01-15T14:30:00.000Z"],
        ["America/New_York", "2024-07-15T09:30:15", "2024-07-15T13:30:15.000Z"],
        ["Europe/Berlin", "2024-03-31T03:30", "2024-03-31T01:30:00.000Z"],
        ["UTC", "0042-03-04", "0042-03-04T00:00:00.000Z"],
    ];
    for (const [zone, text, want] of cases) {
        in_zone(zone, () => assert.equal(time_value(text), utc(want), `${text} in ${zone}`));
    }
    assert.ok(is_date_only("2024-05-01"));
    assert.ok(is_date_only(" 2024-05-01 "));
    assert.ok(!is_date_only("2024-05-01T00:00"));
    assert.ok(!is_date_only("2024-02-30"), "no such day");
});

test("anything else cannot be read, although Date.parse would read most of it", () => {
    const unreadable = [
        "", "   ", "yesterday", "1", "12", "Task 5", "May 3", "3/4/2024", "2024", "2024-05", "20240501T190000Z",
        "2024-13-01", "2024-02-30", "2023-02-29", "2024-05-01T24:00:00Z", "2024-05-01T19:60Z", "2024-05-01T19:00:61Z",
        "2024-05-01T19:00:00+24:00", "2024-05-01T19:00:00+02:60", "2024-05-01T19Z", "2024-05-01T19:00:00 Z",
        "2024-05-01T19:00:00.Z", "Wed, 32 May 2024 19:00:00 GMT", "01 Foo 2024 19:00:00 GMT", "01 May 2024 19:00:00",
        "01 May 2024 19:00:00 EST", "NaN", "2024-05-01T19:00:00Z trailing",
    ];
    for (const text of unreadable) assert.ok(Number.isNaN(time_value(text)), JSON.stringify(text));
    for (const value of [undefined, null, 0, 1714590000000]) assert.ok(Number.isNaN(time_value(value)), String(value));
    assert.ok(Number.isNaN(time_value("2024-02-29")) === false, "a leap day is a day");
});
