// The words the page shows for the ledger's things, in the chosen language: a stored time, a task's
// label, points, a user's name, when a task was last done, its rhythm and whose it is.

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
 * The tasks that name a tid: the catalogue, and for a task retired from it the household's settings,
 * which still know its name.
 * @param {Pick<State, "tasks" | "settings">} state
 * @param {number} tid
 * @returns {{ tid: number, name: string }[]}
 */
export const naming_tasks = (state, tid) => state.tasks.some((t) => t.tid === tid) ? state.tasks : [...state.settings.values()];

/**
 * @param {Pick<State, "words" | "tasks" | "settings">} state
 * @param {number} tid
 */
export const task_name = (state, tid) => task_label(tid, naming_tasks(state, tid)) || state.words.t("tasks.unnamed_id", { tid });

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
 * The names of days of the week (1 Monday ... 7 Sunday) in the page's language: "Mon, Thu".
 * @param {Words} words
 * @param {number[]} days
 * @param {"short" | "long"} [width]
 */
export function weekday_names(words, days, width = "short") {
    // 2024-01-01 was a Monday
    return days.map((d) => words.date_text(Date.UTC(2024, 0, d, 12), { weekday: width, timeZone: "UTC" })).join(", ");
}

/**
 * @param {Words} words
 * @param {{ source: string, rhythm: number | null, weekdays?: number[] | null }} state_of_task
 */
export function rhythm_words(words, { source, rhythm, weekdays }) {
    if (weekdays) return words.t("rhythm.weekdays", { days: weekday_names(words, weekdays) });
    if (source === "set" && rhythm === null) return words.t("rhythm.never");
    if (source === "set" && rhythm !== null) {
        return rhythm % 7 === 0 ? words.t("rhythm.weeks", { count: rhythm / 7 }) : words.t("rhythm.days", { count: rhythm });
    }
    if (source === "learned") return words.t("rhythm.learned", { count: Number(rhythm) });
    return words.t("rhythm.none");
}

/**
 * A rhythm as the household set it, from its text ("learn", "none", "3d", "2w", "mon,thu").
 * @param {Words} words
 * @param {import("./rhythm.js").RhythmForm} form
 */
export function set_rhythm_words(words, form) {
    if (form.kind === "learn") return words.t("manage.rhythm_learn");
    if (form.kind === "none") return words.t("rhythm.never");
    if (form.kind === "weekdays") return words.t("rhythm.weekdays", { days: weekday_names(words, form.weekdays) });
    return words.t(form.kind === "weeks" ? "rhythm.weeks" : "rhythm.days", { count: form.count });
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

// The roles that tally-admin gives, in the page's language; another role shows as it is stored.
const role_keys = new Map([["admin", "role.admin"], ["member", "role.member"]]);

/**
 * @param {Words} words
 * @param {string} role
 */
export function role_words(words, role) {
    const key = role_keys.get(role);
    return key === undefined ? role : words.t(key);
}

/**
 * Whom a member asks for what only an admin can do: "Ask alice (admin) to add tasks.", naming the
 * admins that the names file names, else "Ask an admin ...".
 * @param {Pick<State, "words" | "people" | "user" | "admins">} state
 * @param {"tasks" | "rewards"} what
 */
export function ask_admin_words(state, what) {
    const { words } = state;
    const admins = state.admins.filter((uid) => uid !== state.user?.uid).map((uid) => words.t("ask.admin_name", { name: name_of(state, uid) }));
    if (admins.length === 0) return words.t(`ask.${what}`);
    return words.t(`ask.${what}_named`, { names: words.list_or(admins) });
}

/**
 * The heading of a day of the history: "Today", "Yesterday", the weekday within the week before, else
 * the date (with its year when it is not this year's).
 * @param {Words} words
 * @param {number} at  an instant of the day
 * @param {number} now
 */
export function day_heading(words, at, now) {
    const ago = days_between(day_key(at), day_key(now));
    if (ago === 0) return words.t("history.day_today");
    if (ago === 1) return words.t("history.day_yesterday");
    const same_year = new Date(at).getFullYear() === new Date(now).getFullYear();
    const text = ago > 1 && ago < 7 ? words.date_text(at, { weekday: "long" })
        : words.date_text(at, { weekday: "long", day: "numeric", month: "long", year: same_year ? undefined : "numeric" });
    // a heading begins with a capital, where the language writes weekdays in small letters
    return text.charAt(0).toLocaleUpperCase(words.locale) + text.slice(1);
}

/**
 * A history line's time under its day's heading: the time of day, nothing for a date alone, the text
 * as stored for one that cannot be read.
 * @param {Words} words
 * @param {string} text
 */
export function time_in_day(words, text) {
    const at = time_value(text);
    if (Number.isNaN(at)) return text === "" ? words.t("time.none") : text;
    return is_date_only(text) ? "" : words.time_of_day(at);
}

/**
 * "Anyone’s", "bob’s", "In turns: bob, carol · carol’s turn"
 * @param {State} state
 * @param {import("./api.js").TaskSetting} task
 * @param {number | null} turn
 */
export function whose_words(state, task, turn) {
    const { t } = state.words;
    if (task.assign === "anyone") return t("manage.whose_anyone");
    const names = task.people.map((uid) => name_of(state, uid));
    if (task.assign === "person") return t("manage.whose_person", { name: names[0] ?? "" });
    const next = turn === null ? "" : ` · ${turn === state.user?.uid ? t("today.your_turn") : t("today.turn", { name: name_of(state, turn) })}`;
    return `${t("manage.whose_rotation", { names: names.join(", ") })}${next}`;
}
