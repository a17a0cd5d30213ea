// The page's words in the chosen language. Every text of the page is an entry of one table per language
// (scripts/lang/), under the same key in each; a key a table lacks falls back to English. An entry is
// a text with {name} slots, or, for a text that depends on a count, an object of plural categories as
// Intl.PluralRules names them ({ one: "…", other: "…" }). Numbers, dates and plurals go through Intl,
// in a locale of the chosen language: the browser's own one when it speaks that language (en-GB keeps
// its dates), else the language alone.
//
// The language is the one chosen on the page (remembered in localStorage), else the first of the
// browser's languages that has a table, else English. The chosen one is the page's state (state.js):
// words_in() gives what speaks it, and nothing here remembers which one that is.

import { day_key, days_between } from "./calendar.js";
import de from "./lang/de.js";
import en from "./lang/en.js";
import es from "./lang/es.js";
import fr from "./lang/fr.js";
import nl from "./lang/nl.js";

/** @typedef {string | Partial<Record<Intl.LDMLPluralRule, string>>} Entry */
/** @typedef {Record<string, Entry>} Table */

/** @type {Record<string, Table>} */
export const languages = { en, de, fr, es, nl };

const chosen_key = "tally.language";

/** @param {unknown} tag */
const base_language = (tag) => String(tag ?? "").toLowerCase().split("-")[0];

/**
 * The table's language for a list of browser language tags, or "en".
 * @param {readonly string[] | undefined} tags
 */
export function language_for(tags) {
    for (const tag of tags ?? []) {
        const code = base_language(tag);
        if (code in languages) return code;
    }
    return "en";
}

/**
 * The locale to format in: the first browser tag of the language, else the language itself.
 * @param {string} code
 * @param {readonly string[] | undefined} tags
 */
export function locale_for(code, tags) {
    const tag = (tags ?? []).find((t) => base_language(t) === code);
    try {
        return tag ? new Intl.Locale(tag).toString() : code;
    } catch {
        return code;
    }
}

// The language chosen on the page before, if any, and its remembering.
export function remembered_language() {
    try {
        const code = globalThis.localStorage?.getItem(chosen_key);
        return code != null && code in languages ? code : null;
    } catch {
        return null;
    }
}

/** @param {string} code */
export function remember_language(code) {
    try {
        globalThis.localStorage?.setItem(chosen_key, code);
    } catch {
        // chosen for this page only
    }
}

// Whether a key of localStorage that another tab changed is the chosen language's.
export const language_key = chosen_key;

/**
 * What speaks one language: its texts and its forms of numbers and dates. A language code that has no
 * table speaks English.
 * @typedef {object} Words
 * @property {string} code        the table's language
 * @property {string} locale      the locale it formats in
 * @property {(key: string, vars?: Record<string, string | number>) => string} t
 *   The text of an entry, its slots filled: numbers in the locale's digits, texts as they are. An entry
 *   with plural forms picks its form by vars.count. An unknown key shows itself, for the tests to find.
 * @property {(n: number) => string} number
 * @property {(n: number) => string} signed   a signed number of points: "+5", "-3", "0"
 * @property {(items: string[]) => string} list_or  "alice, bob or carol"
 * @property {(ms: number, options?: Intl.DateTimeFormatOptions) => string} date_text
 * @property {(ms: number) => string} date_time_text
 * @property {(ms: number) => string} time_of_day
 * @property {(at: number, now: number) => { relative: boolean, text: string }} when_words
 *   When something happened, in days as the calendar of the browser's zone counts them: "today",
 *   "yesterday", "3 days ago", "tomorrow" for up to six days back and one ahead
 *   (Intl.RelativeTimeFormat), else the date ("3 May", with the year when it is not this year's), so
 *   that a table can say "Last done yesterday" and "Last done on 3 May".
 */

/**
 * @param {string} code
 * @param {readonly string[]} [tags]  the browser's languages, which pick the locale
 * @returns {Words}
 */
export function words_in(code, tags = globalThis.navigator?.languages ?? []) {
    const chosen = code in languages ? code : "en";
    const locale = locale_for(chosen, tags);
    /** @param {number} n */
    const number = (n) => new Intl.NumberFormat(locale).format(n);
    /** @type {Words["date_text"]} */
    const date_text = (ms, options) => new Date(ms).toLocaleDateString(locale, options);
    return Object.freeze({
        code: chosen,
        locale,
        t(key, vars = {}) {
            let entry = languages[chosen][key] ?? languages.en[key];
            if (entry === undefined) return key;
            if (typeof entry === "object") {
                const category = new Intl.PluralRules(locale).select(Number(vars.count ?? 0));
                entry = entry[category] ?? entry.other ?? key;
            }
            return entry.replace(/\{(\w+)\}/g, (slot, name) => {
                const value = vars[name];
                if (value === undefined) return slot;
                return typeof value === "number" ? number(value) : String(value);
            });
        },
        number,
        signed: (n) => new Intl.NumberFormat(locale, { signDisplay: "exceptZero" }).format(n),
        list_or: (items) => new Intl.ListFormat(locale, { type: "disjunction" }).format(items),
        date_text,
        date_time_text: (ms) => new Date(ms).toLocaleString(locale),
        time_of_day: (ms) => new Date(ms).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" }),
        when_words(at, now) {
            const ago = days_between(day_key(at), day_key(now));
            if (ago >= -1 && ago <= 6) {
                return { relative: true, text: new Intl.RelativeTimeFormat(locale, { numeric: "auto" }).format(-ago, "day") };
            }
            const same_year = new Date(at).getFullYear() === new Date(now).getFullYear();
            return { relative: false, text: date_text(at, { day: "numeric", month: "short", year: same_year ? undefined : "numeric" }) };
        },
    });
}
