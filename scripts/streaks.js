// Streaks: runs of calendar days, in the browser's time zone, with at least one completion each.
// - The longest streak is the longest such run.
// - The current streak is the run that ends today, or yesterday: today is not over, so a streak is
//   not lost before a whole day has passed without a completion. Otherwise it is 0.
// - Days after today (a clock that runs ahead, a time typed by hand) are not counted: they have not
//   happened yet. Times that cannot be read (NaN) belong to no day.
// The caller leaves out completions that were taken back.

import { day_key, next_day } from "./calendar.js";

/**
 * @param {number[]} times
 * @param {number} now
 * @returns {{ current: number, longest: number }}
 */
export function streaks(times, now) {
    const today = day_key(now);
    const days = [...new Set(times.filter((at) => Number.isFinite(at)).map(day_key))]
        .filter((key) => key <= today)
        .sort();
    let longest = 0;
    let run = 0;
    /** @type {string | null} */
    let last = null;
    for (const key of days) {
        run = last !== null && next_day(last) === key ? run + 1 : 1;
        longest = Math.max(longest, run);
        last = key;
    }
    const current = last !== null && (last === today || next_day(last) === today) ? run : 0;
    return { current, longest };
}

// uid -> { current, longest } for every user with a completion; time_of reads an entry's instant.
/**
 * @template {{ uid: number }} E
 * @param {E[]} entries
 * @param {(entry: E) => number} time_of
 * @param {number} now
 */
export function streaks_by_user(entries, time_of, now) {
    /** @type {Map<number, number[]>} */
    const times = new Map();
    for (const entry of entries) {
        const list = times.get(entry.uid) ?? [];
        list.push(time_of(entry));
        times.set(entry.uid, list);
    }
    return new Map([...times].map(([uid, list]) => [uid, streaks(list, now)]));
}
