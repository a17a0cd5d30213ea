// The page's words for the history's days, a line's time under them, roles, whom a member asks, and
// who waits on a shared device.

import assert from "node:assert/strict";
import { test } from "node:test";
import { waiting_for_others } from "../../../scripts/counted.js";
import { words_in } from "../../../scripts/i18n.js";
import { ask_admin_words, day_heading, role_words, time_in_day } from "../../../scripts/texts.js";
import { in_zone } from "./zone.mjs";

test("the history's day headings: Today, Yesterday, the weekday for the week before, else the date", () => {
    in_zone("UTC", () => {
        const en = words_in("en", ["en-GB"]);
        const fr = words_in("fr", ["fr-FR"]);
        const now = Date.parse("2025-03-12T09:00:00Z");
        const cases = [
            [en, "2025-03-12T00:30:00Z", "Today"],
            [en, "2025-03-11T23:59:00Z", "Yesterday"],
            [en, "2025-03-08T12:00:00Z", "Saturday"],
            // Intl's own forms, which differ a comma between versions of its data
            [en, "2025-03-05T12:00:00Z", /^Wednesday,? 5 March$/],
            [en, "2024-12-31T12:00:00Z", /^Tuesday,? 31 December 2024$/],
            [en, "2025-03-13T12:00:00Z", /^Thursday,? 13 March$/],
            [fr, "2025-03-08T12:00:00Z", "Samedi"],
            [fr, "2025-03-11T12:00:00Z", "Hier"],
        ];
        for (const [words, time, want] of cases) {
            const got = day_heading(words, Date.parse(time), now);
            if (want instanceof RegExp) assert.match(got, want, `${words.code} ${time}`);
            else assert.equal(got, want, `${words.code} ${time}`);
        }
        assert.equal(time_in_day(en, "2025-03-12T09:05:00Z"), "09:05");
        assert.equal(time_in_day(en, "2025-03-12"), "", "a date alone has no time of day");
        assert.equal(time_in_day(en, "yesterday"), "yesterday", "a text that is no time shows as stored");
    });
});

test("roles in the page's language; one it does not know shows as stored", () => {
    const de = words_in("de");
    assert.deepEqual(["admin", "member", "treasurer"].map((role) => role_words(de, role)), ["Admin", "Mitglied", "treasurer"]);
});

test("a member asks the admins the names file names, never themselves, else an admin", () => {
    const words = words_in("en", ["en-GB"]);
    const people = new Map([[1, "alice"], [2, "bob"], [3, "carol"]]);
    const state = (admins, uid = 2) => ({ words, people, admins, user: { uid, name: "x", role: "member" } });
    assert.equal(ask_admin_words(state([1]), "tasks"), "Ask alice (admin) to add tasks.");
    assert.equal(ask_admin_words(state([1, 3]), "rewards"), "Ask alice (admin) or carol (admin) to add one.");
    assert.equal(ask_admin_words(state([]), "tasks"), "Ask an admin to add tasks.");
    assert.equal(ask_admin_words(state([2]), "tasks"), "Ask an admin to add tasks.", "nobody asks themselves");
});

test("who waits on a shared device: one line per person, by the name of who tapped", () => {
    const entry = (id, uid, by) => ({ id, uid, tid: 1, time: "t", pointsGained: 5, tried: false, ...(by ? { by } : {}) });
    const waiting = [entry("a", 1, "alice"), entry("b", 2, "bob"), entry("c", 1, "alice"), entry("d", 3)];
    const state = { waiting, user: { uid: 2, name: "bob", role: "member" }, people: new Map([[3, "carol"]]) };
    assert.deepEqual(waiting_for_others(state), [{ uid: 1, name: "alice", count: 2 }, { uid: 3, name: "carol", count: 1 }]);
    assert.deepEqual(waiting_for_others({ ...state, user: null }).map((line) => line.count), [2, 1, 1], "nobody logged in: everyone's wait");
    const words = words_in("en");
    assert.equal(words.t("notice.others_waiting", { count: 2, name: "alice" }), "2 completions by alice wait for alice to log in on this device.");
});
