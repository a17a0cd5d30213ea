// The page's words in the chosen language. Every text of the page is an entry of one table per language
// (scripts/lang/), under the same key in each; a key a table lacks falls back to English. An entry is
// a text with {name} slots, or, for a text that depends on a count, an object of plural categories as
// Intl.PluralRules names them ({ one: "…", other: "…" }). Numbers, dates and plurals go through Intl,
// in a locale of the chosen language: the browser's own one when it speaks that language (en-GB keeps
// its dates), else the language alone.
//
// The language is the one chosen on the page (remembered in localStorage), else the first of the
// browser's languages that has a table, else English.

import { day_key, days_between } from "./calendar.js";
import de from "./lang/de.js";
import en from "./lang/en.js";
import es from "./lang/es.js";
import fr from "./lang/fr.js";
import nl from "./lang/nl.js";

export const languages = { en, de, fr, es, nl };

const chosen_key = "tally.language";

let current = "en";
let locale = "en";

const base_language = (tag) => String(tag ?? "").toLowerCase().split("-")[0];

// The table's language for a list of browser language tags, or "en".
export function language_for(tags) {
    for (const tag of tags ?? []) {
        const code = base_language(tag);
        if (code in languages) return code;
    }
    return "en";
}

// The locale to format in: the first browser tag of the language, else the language itself.
export function locale_for(code, tags) {
    const tag = (tags ?? []).find((t) => base_language(t) === code);
    try {
        return tag ? new Intl.Locale(tag).toString() : code;
    } catch {
        return code;
    }
}

export function set_language(code, tags = globalThis.navigator?.languages ?? []) {
    current = code in languages ? code : "en";
    locale = locale_for(current, tags);
}

export const language = () => current;
export const locale_tag = () => locale;

// The language chosen on the page before, if any, and its remembering.
export function remembered_language() {
    try {
        const code = globalThis.localStorage?.getItem(chosen_key);
        return code in languages ? code : null;
    } catch {
        return null;
    }
}

export function remember_language(code) {
    try {
        globalThis.localStorage?.setItem(chosen_key, code);
    } catch {
        // chosen for this page only
    }
}

export function number(n) {
    return new Intl.NumberFormat(locale).format(n);
}

// A signed number of points: "+5", "-3", "0".
export function signed(n) {
    return new Intl.NumberFormat(locale, { signDisplay: "exceptZero" }).format(n);
}

export function date_text(ms, options) {
    return new Date(ms).toLocaleDateString(locale, options);
}

export function date_time_text(ms) {
    return new Date(ms).toLocaleString(locale);
}

export function time_of_day(ms) {
    return new Date(ms).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
}

// The text of an entry, its slots filled: numbers in the locale's digits, texts as they are. An entry
// with plural forms picks its form by vars.count.
export function t(key, vars = {}) {
    let entry = languages[current][key] ?? languages.en[key];
    if (entry === undefined) return key;
    if (typeof entry === "object") {
        const category = new Intl.PluralRules(locale).select(vars.count ?? 0);
        entry = entry[category] ?? entry.other;
    }
    return entry.replace(/\{(\w+)\}/g, (slot, name) => {
        const value = vars[name];
        if (value === undefined) return slot;
        return typeof value === "number" ? number(value) : String(value);
    });
}

// When something happened, in days as the calendar of the browser's zone counts them: "today",
// "yesterday", "3 days ago", "tomorrow" for up to six days back and one ahead (Intl.RelativeTimeFormat),
// else the date ("3 May", with the year when it is not this year's). Gives { relative, text }, so
// that a table can say "Last done yesterday" and "Last done on 3 May".
export function when_words(at, now) {
    const ago = days_between(day_key(at), day_key(now));
    if (ago >= -1 && ago <= 6) {
        return { relative: true, text: new Intl.RelativeTimeFormat(locale, { numeric: "auto" }).format(-ago, "day") };
    }
    const same_year = new Date(at).getFullYear() === new Date(now).getFullYear();
    return { relative: false, text: date_text(at, { day: "numeric", month: "short", year: same_year ? undefined : "numeric" }) };
}
