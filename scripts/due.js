// When a task is due, and whose turn it is. tally-admin's reminders follow the same rule, written down
// once here; tests/shared/due_cases.json holds the cases that the page's tests and tally-admin's both
// run, so that the page and the reminders never disagree.
//
// Days are calendar days of the zone in force (the browser's; the machine's for the reminders), named
// by their "YYYY-MM-DD" keys. A task's days are the days of its completions that count (none taken
// back, none a reversal) whose time can be read, up to today: a day after today has not happened yet.
//
// The rhythm, a number of days:
//   - set by the household (tally-admin set-schedule, published as scripts/schedule.json): every N
//     days, or none: the task is never due;
//   - else learned from the task's own days, once it has at least 4 of them: the median of the gaps
//     between each day and the one before it, over the last 8 gaps (of an even count, the lower of the
//     two middle ones). With fewer days the task has no rhythm yet and is never due.
//   - A task of negative points is a reward: it is spent, never due, whatever its schedule.
// The due day is the task's last day plus the rhythm; a task with a set rhythm that was never done is
// due today. Today before the due day: "later"; on it: "due"; after it: "overdue", late by the days
// from the due day to today.
//
// Whose turn: among the people who did the task in the last 8 weeks (today and the 55 days before), the
// one who did it the fewest times in the last 4 weeks (today and the 27 days before); of those, the one
// whose last time is longest ago, then the lower uid. Nobody did it in 8 weeks: nobody's turn.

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

// A task's state today.
//   points    the task's points (below 0: a reward)
//   schedule  undefined: none set, the rhythm is learned; null: never due; N: every N days (N >= 1)
//   instants  the instants of its completions that count (NaN for a time that cannot be read)
// Gives { state: "overdue" | "due" | "later" | "never", late, rhythm, source, due } where source is
// "set", "learned", "none" (not enough days to learn from) or "reward", and due the due day's key (null
// when never due).
/**
 * @typedef {object} DueState
 * @property {"overdue" | "due" | "later" | "never"} state
 * @property {number} late
 * @property {number | null} rhythm
 * @property {"set" | "learned" | "none" | "reward"} source
 * @property {string | null} due
 */
/**
 * @param {{ points: number, schedule: number | null | undefined, instants: number[] }} task
 * @param {number} now
 * @returns {DueState}
 */
export function due_state({ points, schedule, instants }, now) {
    if (points < 0) return { state: "never", late: 0, rhythm: null, source: "reward", due: null };
    const days = task_days(instants, now);
    const set = schedule !== undefined;
    const rhythm = set ? schedule : learned_rhythm(days);
    if (rhythm === null) return { state: "never", late: 0, rhythm: null, source: set ? "set" : "none", due: null };
    const source = set ? "set" : "learned";
    const today = day_key(now);
    const due = days.length === 0 ? today : add_days(/** @type {string} */ (days.at(-1)), rhythm);
    const late = days_between(due, today);
    const state = late > 0 ? "overdue" : late === 0 ? "due" : "later";
    return { state, late: Math.max(late, 0), rhythm, source, due };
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

// ---- the Today list

// The tasks that are due or overdue, most overdue first, then in the catalogue's order, each with its
// state and whose turn it is. entries: the history's entries that count; schedules: tid -> days or null.
/**
 * @template {{ tid: number, points: number }} T
 * @param {T[]} tasks
 * @param {{ uid: number, tid: number, time: string }[]} entries
 * @param {Map<number, number | null>} schedules
 * @param {number} now
 */
export function today_list(tasks, entries, schedules, now) {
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
            return { task, order, ...state, turn: whose_turn(done, now) };
        })
        .filter((line) => line.state === "overdue" || line.state === "due")
        .sort((a, b) => b.late - a.late || a.order - b.order);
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

// tid -> days (an integer of at least 1) or null (never due), from the parsed file
//   {"schedule": [{"tid": 1, "days": 7}, {"tid": 4, "days": null}]}
// Entries that are not of that form are skipped; of two for one tid the first stands.
/**
 * @param {any} value
 * @returns {Map<number, number | null>}
 */
export function read_schedules(value) {
    /** @type {Map<number, number | null>} */
    const schedules = new Map();
    const list = value !== null && typeof value === "object" ? value.schedule : undefined;
    if (!Array.isArray(list)) return schedules;
    for (const entry of list) {
        if (entry === null || typeof entry !== "object" || !Number.isSafeInteger(entry.tid)) continue;
        const { tid, days } = entry;
        if (days !== null && !(Number.isSafeInteger(days) && days >= 1)) continue;
        if (!schedules.has(tid)) schedules.set(tid, days);
    }
    return schedules;
}

/**
 * Resolves, never rejects: without the file (404) every rhythm is learned; null when it could not be
 * had (no answer, a failure), so that the page keeps the schedules it knows.
 * @returns {Promise<Map<number, number | null> | null>}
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
