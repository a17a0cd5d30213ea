// What the page computes from the service's lists: the service sorts nothing and sums nothing, so
// ordering, totals, ranks, task names and when each task was last done are all worked out here.
// Pure functions of plain data: no DOM, no network, so they run the same in a browser and in node.

import { words_in } from "./i18n.js";
import { time_value } from "./times.js";

/** @typedef {{ uid: number, tid: number, time: string, pointsGained: number }} Entry */
/** @typedef {{ uid: number, points: number, count: number, earned: number, spent: number }} Totals */

// Newest first; a new array, the input untouched. Equal times keep the service's order (the later row
// of the table is not necessarily the later completion, so no guess is made). Texts that cannot be read
// as a time sort after every dated entry, in the order the service listed them.
/**
 * @template {{ time: string }} E
 * @param {E[]} history
 * @returns {E[]}
 */
export function newest_first(history) {
    return history
        .map((entry, index) => ({ entry, index, at: time_value(entry.time) }))
        .sort((a, b) => {
            const a_dated = !Number.isNaN(a.at);
            const b_dated = !Number.isNaN(b.at);
            if (a_dated !== b_dated) return a_dated ? -1 : 1;
            if (a_dated && a.at !== b.at) return b.at - a.at;
            return a.index - b.index;
        })
        .map((item) => item.entry);
}

// One line per user who has a completion: points summed (earned less spent), completions counted (a
// redemption of a reward, an entry of negative points, is none), and the points earned (positive
// entries) and spent (negative entries, as a positive number).
/**
 * @param {{ uid: number, pointsGained: number }[]} history
 * @returns {Totals[]}
 */
export function totals_by_user(history) {
    /** @type {Map<number, Totals>} */
    const totals = new Map();
    for (const entry of history) {
        const line = totals.get(entry.uid) ?? { uid: entry.uid, points: 0, count: 0, earned: 0, spent: 0 };
        line.points += entry.pointsGained;
        if (entry.pointsGained >= 0) line.count += 1;
        if (entry.pointsGained > 0) line.earned += entry.pointsGained;
        else line.spent -= entry.pointsGained;
        totals.set(entry.uid, line);
    }
    return [...totals.values()];
}

// Most points earned first (what was spent on rewards costs no place); ties share a rank and the next
// rank skips (1, 1, 3), so nobody is placed below a user with the same points. Within a tie the lower
// uid comes first, only so that the order is stable.
/**
 * @param {Totals[]} totals
 * @returns {(Totals & { rank: number })[]}
 */
export function leaderboard(totals) {
    const sorted = [...totals].sort((a, b) => b.earned - a.earned || a.uid - b.uid);
    let rank = 0;
    return sorted.map((line, index) => {
        if (index === 0 || line.earned !== sorted[index - 1].earned) rank = index + 1;
        return { ...line, rank };
    });
}

// A completion may name a task the catalogue no longer lists (or never did: the service checks nothing).
/**
 * @param {number} tid
 * @param {{ tid: number, name: string }[]} tasks
 */
export function task_label(tid, tasks) {
    const task = tasks.find((t) => t.tid === tid);
    return task ? task.name : `Task ${tid}`;
}

// tid -> the entry that tells when the task was last done: the one with the latest readable time (of
// equal times the last listed), or, when none of its entries can be read, the last one listed. Give it
// the entries that count, none that was taken back.
/**
 * @template {{ tid: number, time: string }} E
 * @param {E[]} entries
 * @returns {Map<number, E>}
 */
export function last_done_by_task(entries) {
    /** @type {Map<number, { entry: E, at: number }>} */
    const last = new Map();
    for (const entry of entries) {
        const at = time_value(entry.time);
        const held = last.get(entry.tid);
        const replaces = !held || Number.isNaN(held.at) || (!Number.isNaN(at) && at >= held.at);
        if (replaces) last.set(entry.tid, { entry, at });
    }
    return new Map([...last].map(([tid, { entry }]) => [tid, entry]));
}

// Points as typed into the form. The service keeps 64-bit integers, but the browser reads JSON numbers
// as doubles: beyond 2^53 a value would come back changed, so the page refuses it before sending.
// The messages are in the language of t (English unless given).
/**
 * @param {string} text
 * @param {import("./i18n.js").Words["t"]} [t]
 * @returns {{ ok: true, value: number } | { ok: false, message: string }}
 */
export function parse_points(text, t = words_in("en").t) {
    const trimmed = String(text).trim();
    if (trimmed === "") return { ok: false, message: t("add.need_points") };
    if (!/^[+-]?\d+$/.test(trimmed)) return { ok: false, message: t("api.add_400") };
    const value = Number(trimmed);
    if (!Number.isSafeInteger(value)) return { ok: false, message: t("add.too_large") };
    return { ok: true, value: value === 0 ? 0 : value };
}
