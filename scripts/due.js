// When a task is due, and whose turn it is. tally-admin's reminders follow the same rule, written down
// once here; tests/shared/due_cases.json holds the cases that the page's tests and tally-admin's both
// run, so that the page and the reminders never disagree.
//
// Days are calendar days of the zone in force (the browser's; the machine's for the reminders), named
// by their "YYYY-MM-DD" keys. A task's days are the days of its completions that count (none taken
// back, none a reversal) whose time can be read, up to today: a day after today has not happened yet.
//
// The rhythm, a number of days or days of the week:
//   - set by the household (tally-admin set-schedule or the Manage view, published as
//     scripts/schedule.json): every N days, on some days of the week, or none: the task is never due;
//   - else learned from the task's own days, once it has at least 4 of them: the median of the gaps
//     between each day and the one before it, over the last 8 gaps (of an even count, the lower of the
//     two middle ones). With fewer days the task has no rhythm yet and is never due.
//   - A task of negative points is a reward: it is spent, never due, whatever its schedule.
// The due day is the task's last day plus the rhythm; a task with a set rhythm that was never done is
// due today. On days of the week, the due day is the first of them after the last day, or from today
// on when it was never done. Today before the due day: "later"; on it: "due"; after it: "overdue",
// late by the days from the due day to today.
//
// Whose turn: among the people who did the task in the last 8 weeks (today and the 55 days before), the
// one who did it the fewest times in the last 4 weeks (today and the 27 days before); of those, the one
// whose last time is longest ago, then the lower uid. Nobody did it in 8 weeks: nobody's turn.
//
// Whose task it is, as the household set it (the Manage view): one person's; a rotation's, the person
// after the one of its people who did it last in the history's order (its first when none of them
// has), so that it moves on with each completion and back when one is taken back; anyone's, whose
// turn it is as above. tally-admin remind sends a task's reminder to whose task it is.

import { add_days, day_key, days_between } from "./calendar.js";
import { time_value } from "./times.js";

export const learn_min_days = 4;
export const learn_max_gaps = 8;
export const turn_count_days = 28;
export const turn_people_days = 56;

// The distinct day keys of the readable instants, up to today, in order.
/**
 * @param {number[]} instants
 * @param {number} now
 * @returns {string[]}
 */
export function task_days(instants, now) {
    const today = day_key(now);
    return [...new Set(instants.filter(Number.isFinite).map(day_key))].filter((key) => key <= today).sort();
}

// The learned rhythm of a task's days, or null when it has too few.
/**
 * @param {string[]} days
 * @returns {number | null}
 */
export function learned_rhythm(days) {
    if (days.length < learn_min_days) return null;
    const gaps = days.slice(1).map((key, i) => days_between(days[i], key));
    const recent = gaps.slice(-learn_max_gaps).sort((a, b) => a - b);
    return recent[Math.floor((recent.length - 1) / 2)];
}

/**
 * A task's schedule: undefined, none set (the rhythm is learned); null, never due; N, every N days
 * (N >= 1); a list, on those days of the week (1 Monday ... 7 Sunday, in order).
 * @typedef {number | null | number[]} Schedule
 */

// The ISO day of the week (1 Monday ... 7 Sunday) of a day key.
/** @param {string} key */
export function weekday_of(key) {
    return (new Date(`${key}T00:00:00Z`).getUTCDay() + 6) % 7 + 1;
}

// A task's state today.
//   points    the task's points (below 0: a reward)
//   schedule  as Schedule says
//   instants  the instants of its completions that count (NaN for a time that cannot be read)
// Gives { state: "overdue" | "due" | "later" | "never", late, rhythm, source, due, weekdays } where
// source is "set", "learned", "none" (not enough days to learn from) or "reward", due the due day's
// key (null when never due), and weekdays the days of the week it is due on (null unless set so).
/**
 * @typedef {object} DueState
 * @property {"overdue" | "due" | "later" | "never"} state
 * @property {number} late
 * @property {number | null} rhythm
 * @property {"set" | "learned" | "none" | "reward"} source
 * @property {string | null} due
 * @property {number[] | null} weekdays
 */
/**
 * @param {{ points: number, schedule: Schedule | undefined, instants: number[] }} task
 * @param {number} now
 * @returns {DueState}
 */
export function due_state({ points, schedule, instants }, now) {
    if (points < 0) return { state: "never", late: 0, rhythm: null, source: "reward", due: null, weekdays: null };
    const days = task_days(instants, now);
    const today = day_key(now);
    /** @param {string} due */
    const by_due_day = (due) => {
        const late = days_between(due, today);
        return { state: /** @type {DueState["state"]} */ (late > 0 ? "overdue" : late === 0 ? "due" : "later"), late: Math.max(late, 0) };
    };
    if (Array.isArray(schedule)) {
        let due = days.length === 0 ? today : add_days(/** @type {string} */ (days.at(-1)), 1);
        while (!schedule.includes(weekday_of(due))) due = add_days(due, 1);
        return { ...by_due_day(due), rhythm: null, source: "set", due, weekdays: schedule };
    }
    const set = schedule !== undefined;
    const rhythm = set ? schedule : learned_rhythm(days);
    if (rhythm === null) return { state: "never", late: 0, rhythm: null, source: set ? "set" : "none", due: null, weekdays: null };
    const source = set ? "set" : "learned";
    const due = days.length === 0 ? today : add_days(/** @type {string} */ (days.at(-1)), rhythm);
    return { ...by_due_day(due), rhythm, source, due, weekdays: null };
}

// Whose turn a task is: entries are its completions that count ({ uid, at }, at an instant, NaN for a
// time that cannot be read). Gives the uid, or null.
/**
 * @param {{ uid: number, at: number }[]} entries
 * @param {number} now
 * @returns {number | null}
 */
export function whose_turn(entries, now) {
    const today = day_key(now);
    /** @type {Map<number, { uid: number, count: number, last: number }>} */
    const people = new Map();
    for (const { uid, at } of entries) {
        if (!Number.isFinite(at)) continue;
        const ago = days_between(day_key(at), today);
        if (ago < 0 || ago >= turn_people_days) continue;
        const person = people.get(uid) ?? { uid, count: 0, last: -Infinity };
        if (ago < turn_count_days) person.count += 1;
        person.last = Math.max(person.last, at);
        people.set(uid, person);
    }
    const ranked = [...people.values()].sort((a, b) => a.count - b.count || a.last - b.last || a.uid - b.uid);
    return ranked.length > 0 ? ranked[0].uid : null;
}

/**
 * Whom a task belongs to: anyone, one person (people holds them), or a rotation among people in order.
 * @typedef {{ assign: "anyone" | "person" | "rotation", people: number[] }} Assignment
 */

// Whose task it is now (see above): entries are its completions that count, in the history's order
// ({ uid, at }). Gives the uid, or null (a rotation of nobody, anyone's that nobody did lately).
/**
 * @param {Assignment} to
 * @param {{ uid: number, at: number }[]} entries
 * @param {number} now
 * @returns {number | null}
 */
export function whose_task(to, entries, now) {
    if (to.assign === "anyone") return whose_turn(entries, now);
    if (to.people.length === 0) return null;
    if (to.assign === "person") return to.people[0];
    for (let i = entries.length - 1; i >= 0; i -= 1) {
        const at = to.people.indexOf(entries[i].uid);
        if (at >= 0) return to.people[(at + 1) % to.people.length];
    }
    return to.people[0];
}

/** @type {Assignment} */
export const anyones = Object.freeze({ assign: "anyone", people: [] });

// ---- the Today list

// The tasks that are due or overdue, most overdue first, then in the catalogue's order, each with its
// state, whom it belongs to and whose turn it is. entries: the history's entries that count;
// schedules: tid -> Schedule; assignments: tid -> Assignment (a task without one is anyone's).
/**
 * @template {{ tid: number, points: number }} T
 * @param {T[]} tasks
 * @param {{ uid: number, tid: number, time: string }[]} entries
 * @param {Map<number, Schedule>} schedules
 * @param {number} now
 * @param {Map<number, Assignment>} [assignments]
 */
export function today_list(tasks, entries, schedules, now, assignments = new Map()) {
    /** @type {Map<number, { uid: number, at: number }[]>} */
    const by_task = new Map();
    for (const entry of entries) {
        const done = by_task.get(entry.tid) ?? [];
        done.push({ uid: entry.uid, at: time_value(entry.time) });
        by_task.set(entry.tid, done);
    }
    return tasks
        .map((task, order) => {
            const done = by_task.get(task.tid) ?? [];
            const state = due_state({ points: task.points, schedule: schedules.get(task.tid), instants: done.map((d) => d.at) }, now);
            const to = assignments.get(task.tid) ?? anyones;
            return { task, order, ...state, assign: to.assign, turn: whose_task(to, done, now) };
        })
        .filter((line) => line.state === "overdue" || line.state === "due")
        .sort((a, b) => b.late - a.late || a.order - b.order);
}

// The lines of today_list that are the user's to do: anyone's, and those whose they are now.
/**
 * @template {{ assign: Assignment["assign"], turn: number | null }} L
 * @param {L[]} lines
 * @param {number} uid
 * @returns {L[]}
 */
export function for_user(lines, uid) {
    return lines.filter((line) => line.assign === "anyone" || line.turn === uid);
}

// The tasks that Today does not list, in the catalogue's order: those not due yet, those without a
// rhythm, and none that is a reward (the rewards have a shelf of their own).
/**
 * @template {{ tid: number, points: number }} T
 * @param {T[]} tasks
 * @param {{ task: T }[]} lines  today_list's lines
 * @returns {T[]}
 */
export function other_tasks(tasks, lines) {
    const listed = new Set(lines.map((line) => line.task.tid));
    return tasks.filter((task) => task.points >= 0 && !listed.has(task.tid));
}

// ---- the published schedules

export const schedule_path = "/scripts/schedule.json";

// tid -> days (an integer of at least 1), null (never due) or days of the week (1 Monday ... 7
// Sunday, in order), from the parsed file
//   {"schedule": [{"tid": 1, "days": 7}, {"tid": 4, "days": null}, {"tid": 5, "weekdays": [1, 4]}]}
// Entries that are not of that form are skipped; of two for one tid the first stands.
/**
 * @param {any} value
 * @returns {Map<number, Schedule>}
 */
export function read_schedules(value) {
    /** @type {Map<number, Schedule>} */
    const schedules = new Map();
    const list = value !== null && typeof value === "object" ? value.schedule : undefined;
    if (!Array.isArray(list)) return schedules;
    for (const entry of list) {
        if (entry === null || typeof entry !== "object" || !Number.isSafeInteger(entry.tid)) continue;
        const { tid, days, weekdays } = entry;
        const set = schedule_of(Array.isArray(weekdays) ? weekdays : days);
        if (set !== undefined && !schedules.has(tid)) schedules.set(tid, set);
    }
    return schedules;
}

/**
 * A schedule as the due rule takes it, or undefined for what is none: days (an integer of at least
 * 1), null (never due), or days of the week, at least one, each 1 to 7 (given in order, once each).
 * A list of weekdays without one of 1 to 7 would have the rule look for its next day forever.
 * @param {unknown} value
 * @returns {Schedule | undefined}
 */
export function schedule_of(value) {
    if (Array.isArray(value)) {
        if (value.length === 0 || !value.every((d) => Number.isSafeInteger(d) && d >= 1 && d <= 7)) return undefined;
        return [...new Set(/** @type {number[]} */ (value))].sort((a, b) => a - b);
    }
    return value === null || (Number.isSafeInteger(value) && /** @type {number} */ (value) >= 1) ? /** @type {Schedule} */ (value) : undefined;
}

/**
 * Resolves, never rejects: without the file (404) every rhythm is learned; null when it could not be
 * had (no answer, a failure), so that the page keeps the schedules it knows.
 * @returns {Promise<Map<number, Schedule> | null>}
 */
export async function load_schedules(path = schedule_path) {
    let text;
    try {
        const response = await fetch(path, { cache: "no-cache", headers: { Accept: "application/json" } });
        if (response.status === 404) return new Map();
        if (!response.ok) return null;
        text = await response.text();
    } catch {
        return null;
    }
    try {
        return read_schedules(JSON.parse(text));
    } catch {
        return new Map();
    }
}
