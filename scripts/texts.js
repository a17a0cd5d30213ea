// The words the page shows for the ledger's things, in the chosen language: a stored time, a task's
// label, points, a user's name, when a task was last done and its rhythm.

import { day_key, days_between } from "./calendar.js";
import { task_label } from "./ledger.js";
import { user_label } from "./people.js";
import { is_date_only, time_value } from "./times.js";

/** @typedef {import("./i18n.js").Words} Words */
/** @typedef {import("./state.js").State} State */

/**
 * A time that cannot be read is shown as it was stored.
 * @param {Words} words
 * @param {string} text
 */
export function time_text(words, text) {
    const at = time_value(text);
    if (Number.isNaN(at)) return text === "" ? words.t("time.none") : text;
    return is_date_only(text) ? words.date_text(at) : words.date_time_text(at);
}

/** @param {{ time: string }} entry */
export const entry_time = (entry) => time_value(entry.time);

/**
 * @param {Words} words
 * @param {number} n
 */
export const points_text = (words, n) => words.t("points", { count: n, n });

/**
 * @param {Words} words
 * @param {number} n
 */
export const days_text = (words, n) => words.t("days", { count: n });

/**
 * @param {Words} words
 * @param {{ tid: number, name: string }} task
 */
export const label_of = (words, task) => task.name || words.t("tasks.unnamed_id", { tid: task.tid });

/**
 * @param {Pick<State, "people" | "user">} state
 * @param {number} uid
 */
export const name_of = (state, uid) => user_label(uid, state.people, state.user);

/**
 * @param {Pick<State, "words" | "tasks">} state
 * @param {number} tid
 */
export const task_name = (state, tid) => task_label(tid, state.tasks) || state.words.t("tasks.unnamed_id", { tid });

/**
 * "Last done yesterday, by bob", or "Not done yet"
 * @param {Pick<State, "words" | "people" | "user">} state
 * @param {{ uid: number, time: string } | undefined} entry
 * @param {number} now
 */
export function last_done_words(state, entry, now) {
    const { t } = state.words;
    if (!entry) return t("last.never");
    const at = entry_time(entry);
    const name = name_of(state, entry.uid);
    if (Number.isNaN(at)) return t("last.stored", { time: time_text(state.words, entry.time), name });
    const when = state.words.when_words(at, now);
    return t(when.relative ? "last.relative" : "last.date", { when: when.text, name });
}

/**
 * @param {Words} words
 * @param {{ source: string, rhythm: number | null }} state_of_task
 */
export function rhythm_words(words, { source, rhythm }) {
    if (source === "set" && rhythm === null) return words.t("rhythm.never");
    if (source === "set" && rhythm !== null) {
        return rhythm % 7 === 0 ? words.t("rhythm.weeks", { count: rhythm / 7 }) : words.t("rhythm.days", { count: rhythm });
    }
    if (source === "learned") return words.t("rhythm.learned", { count: Number(rhythm) });
    return words.t("rhythm.none");
}

/**
 * "today at 10:42" or the date and time
 * @param {Words} words
 * @param {number} ms
 */
export function when_and_time(words, ms) {
    const ago = days_between(day_key(ms), day_key(Date.now()));
    return ago === 0 ? words.t("time.today_at", { time: words.time_of_day(ms) }) : words.date_time_text(ms);
}
