// The page's words: every table has every key of the English one with the same slots, plural forms
// come from Intl's categories, numbers and dates are the chosen language's, and the language follows
// the browser's list unless one was chosen. A key missing from a table would show English in the
// middle of German; a slot missing from a translation would drop a number from the sentence.

import assert from "node:assert/strict";
import { test } from "node:test";
import { language_for, languages, locale_for, words_in } from "../../../scripts/i18n.js";
import { in_zone } from "./zone.mjs";

const slots = (text) => [...String(text).matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const forms = (entry) => (typeof entry === "object" ? Object.values(entry) : [entry]);

test("every table has the English keys, no others, and the same slots in every form", () => {
    const english = languages.en;
    for (const [code, table] of Object.entries(languages)) {
        assert.deepEqual(Object.keys(table).sort(), Object.keys(english).sort(), `keys of ${code}`);
        for (const [key, entry] of Object.entries(table)) {
            const want = [...new Set(forms(english[key]).flatMap(slots))];
            for (const form of forms(entry)) {
                // a "one" form may spell its 1 out instead of a slot ("1 day overdue")
                const got = slots(form);
                assert.ok(got.every((slot) => want.includes(slot)), `${code} ${key}: unknown slot in ${JSON.stringify(form)}`);
            }
            const all = [...new Set(forms(entry).flatMap(slots))].sort();
            assert.deepEqual(all, [...want].sort(), `${code} ${key}: slots over all forms`);
            if (typeof entry === "object") assert.ok("other" in entry, `${code} ${key} has no "other" form`);
        }
    }
});

test("slots filled, plurals by Intl's rules, numbers in the language's digits", () => {
    let { t, signed } = words_in("en", ["en-GB"]);
    assert.equal(t("points", { count: 1, n: 1 }), "1 point");
    assert.equal(t("points", { count: -50, n: -50 }), "-50 points");
    assert.equal(t("today.overdue", { count: 1 }), "1 day overdue");
    assert.equal(t("today.overdue", { count: 12 }), "12 days overdue");
    assert.equal(t("points", { count: 12345, n: 12345 }), "12,345 points");
    assert.equal(signed(5), "+5");
    assert.equal(signed(-3), "-3");
    assert.equal(signed(0), "0");
    ({ t } = words_in("de", ["de-DE"]));
    assert.equal(t("points", { count: 12345, n: 12345 }), "12.345 Punkte");
    assert.equal(t("days", { count: 1 }), "1 Tag");
    ({ t } = words_in("fr", ["fr-FR"]));
    // French takes 0 and 1 as singular
    assert.equal(t("days", { count: 0 }), "0 jour");
    assert.equal(t("points", { count: 1500, n: 1500 }), "1\u202f500 points");
    assert.equal(t("no.such.key"), "no.such.key", "an unknown key shows itself, for the tests to find");
});

test("the language: the first of the browser's that has a table, its own locale for formatting", () => {
    const cases = [
        [["de-AT", "en-US"], "de", "de-AT"], [["pt-BR", "nl-BE"], "nl", "nl-BE"], [["ja"], "en", "en"],
        [[], "en", "en"], [["EN-gb"], "en", "en-GB"], [["es-419"], "es", "es-419"],
    ];
    for (const [tags, code, locale] of cases) {
        assert.equal(language_for(tags), code, tags.join());
        assert.equal(locale_for(code, tags), locale, tags.join());
    }
    assert.equal(locale_for("fr", ["de-DE"]), "fr", "a language the browser does not list formats as itself");
});

test("how long ago, in calendar days of the browser's zone, in words of the language", () => {
    const at = (iso) => Date.parse(iso);
    const cases = [
        // zone, then, now, language, words
        ["UTC", "2024-05-01T00:00:01Z", "2024-05-01T23:59:59Z", "en", "today"],
        ["UTC", "2024-04-30T23:59:59Z", "2024-05-01T00:00:01Z", "en", "yesterday"],
        // 50 minutes apart in Tokyo, on either side of its midnight, and the same day in UTC
        ["Asia/Tokyo", "2024-02-29T14:50:00Z", "2024-02-29T15:40:00Z", "en", "yesterday"],
        ["America/New_York", "2024-02-29T03:00:00Z", "2024-03-02T12:00:00Z", "en", "3 days ago"],
        ["UTC", "2024-04-25T12:00:00Z", "2024-05-01T12:00:00Z", "en", "6 days ago"],
        ["UTC", "2024-05-02T08:00:00Z", "2024-05-01T12:00:00Z", "en", "tomorrow"],
        // 46 hours and a half, over the spring clock change: two calendar days
        ["Europe/Berlin", "2024-03-30T22:30:00Z", "2024-04-01T21:00:00Z", "de", "vorgestern"],
        ["UTC", "2024-04-28T12:00:00Z", "2024-05-01T12:00:00Z", "de", "vor 3 Tagen"],
        ["UTC", "2024-04-30T12:00:00Z", "2024-05-01T12:00:00Z", "nl", "gisteren"],
        ["UTC", "2024-04-30T12:00:00Z", "2024-05-01T12:00:00Z", "fr", "hier"],
        ["UTC", "2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z", "es", "hoy"],
    ];
    for (const [zone, then, now, code, want] of cases) {
        const { when_words } = words_in(code, []);
        in_zone(zone, () => assert.deepEqual(when_words(at(then), at(now)), { relative: true, text: want }, `${then} at ${now} in ${zone}, ${code}`));
    }
    const english = words_in("en", ["en-GB"]);
    in_zone("UTC", () => {
        assert.deepEqual(english.when_words(at("2024-04-24T12:00:00Z"), at("2024-05-01T12:00:00Z")), { relative: false, text: "24 Apr" }, "a week ago is a date");
        assert.deepEqual(english.when_words(at("2023-12-20T12:00:00Z"), at("2024-01-02T12:00:00Z")), { relative: false, text: "20 Dec 2023" },
            "another year's date carries its year");
    });
    const german = words_in("de", ["de-DE"]);
    in_zone("UTC", () => assert.equal(german.when_words(at("2024-04-24T12:00:00Z"), at("2024-05-01T12:00:00Z")).text, "24. Apr."));
});
