// The Manage form's rhythm both ways, in the text form the service and tally-admin read.

import assert from "node:assert/strict";
import { test } from "node:test";
import { rhythm_form, rhythm_text } from "../../../scripts/rhythm.js";

test("a rhythm's text gives the form's parts, and the parts give the text back", () => {
    const cases = [
        ["learn", { kind: "learn", count: 1, weekdays: [] }, "learn"],
        ["none", { kind: "none", count: 1, weekdays: [] }, "none"],
        ["1d", { kind: "days", count: 1, weekdays: [] }, "1d"],
        ["3d", { kind: "days", count: 3, weekdays: [] }, "3d"],
        ["2w", { kind: "weeks", count: 2, weekdays: [] }, "2w"],
        ["14", { kind: "weeks", count: 2, weekdays: [] }, "2w"],
        ["mon,thu", { kind: "weekdays", count: 1, weekdays: [1, 4] }, "mon,thu"],
        ["sun,mon", { kind: "weekdays", count: 1, weekdays: [1, 7] }, "mon,sun"],
        ["", { kind: "learn", count: 1, weekdays: [] }, "learn"],
        ["fortnightly", { kind: "learn", count: 1, weekdays: [] }, "learn"],
    ];
    for (const [every, form, back] of cases) {
        assert.deepEqual(rhythm_form(every), form, every);
        assert.equal(rhythm_text({ ...form, count: String(form.count) }), back, every);
    }
});

test("a count that is no whole number within its bound, or no weekday, makes no rhythm", () => {
    const cases = [
        [{ kind: "days", count: "0", weekdays: [] }, null],
        [{ kind: "days", count: "366", weekdays: [] }, "366d"],
        [{ kind: "days", count: "367", weekdays: [] }, null],
        [{ kind: "weeks", count: "52", weekdays: [] }, "52w"],
        [{ kind: "weeks", count: "53", weekdays: [] }, null],
        [{ kind: "days", count: " 2 ", weekdays: [] }, "2d"],
        [{ kind: "days", count: "1.5", weekdays: [] }, null],
        [{ kind: "days", count: "", weekdays: [] }, null],
        [{ kind: "weekdays", count: "", weekdays: [] }, null],
        [{ kind: "weekdays", count: "", weekdays: [6, 6, 2] }, "tue,sat"],
    ];
    for (const [form, want] of cases) assert.equal(rhythm_text(form), want, JSON.stringify(form));
});
