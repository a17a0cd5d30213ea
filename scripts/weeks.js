// The numbers behind the weekly chart: points earned per person in each of the last eight weeks, the
// current one last. Weeks are calendar weeks of the browser's zone, beginning on the locale's first
// day, as the week of the period switch does. Only the entries that count, only earned points: what was
// spent on a reward is no work done that week. Entries whose time cannot be read belong to no week.

import { period_range } from "./calendar.js";

export const chart_weeks = 8;

// The span of the week that holds an instant (period_range gives one for a week, never null).
const week_of = (/** @type {number} */ at, /** @type {number} */ first_day) =>
    /** @type {{ from: number, to: number }} */ (period_range("week", at, first_day));

// The starts of the last `count` weeks (instants of their first midnight), oldest first.
/**
 * @param {number} now
 * @param {number} first_day
 */
export function week_starts(now, first_day, count = chart_weeks) {
    const starts = [week_of(now, first_day).from];
    while (starts.length < count) {
        // noon of the day before a week begins lies inside the week before, whatever the zone's clock does
        const inside_before = new Date(starts[0]);
        inside_before.setDate(inside_before.getDate() - 1);
        inside_before.setHours(12, 0, 0, 0);
        starts.unshift(week_of(inside_before.getTime(), first_day).from);
    }
    return starts;
}

// { starts, people: [{ uid, points: [one number per week], total }] }, people in order of uid, only
// those with points in these weeks. time_of reads an entry's instant.
/**
 * @template {{ uid: number, pointsGained: number }} E
 * @param {E[]} entries
 * @param {(entry: E) => number} time_of
 * @param {number} now
 * @param {number} first_day
 * @returns {{ starts: number[], people: { uid: number, points: number[], total: number }[] }}
 */
export function weekly_points(entries, time_of, now, first_day, count = chart_weeks) {
    const starts = week_starts(now, first_day, count);
    const end = week_of(now, first_day).to;
    /** @type {Map<number, number[]>} */
    const by_user = new Map();
    for (const entry of entries) {
        const at = time_of(entry);
        if (entry.pointsGained <= 0 || !Number.isFinite(at) || at < starts[0] || at >= end) continue;
        let week = starts.length - 1;
        while (at < starts[week]) week -= 1;
        const points = by_user.get(entry.uid) ?? new Array(starts.length).fill(0);
        points[week] += entry.pointsGained;
        by_user.set(entry.uid, points);
    }
    const people = [...by_user]
        .sort(([a], [b]) => a - b)
        .map(([uid, points]) => ({ uid, points, total: points.reduce((sum, p) => sum + p, 0) }));
    return { starts, people };
}

// A scale for the chart's axis: a round top at or above the largest value, and the steps to it.
/** @param {number} largest */
export function axis_steps(largest) {
    if (largest <= 0) return [0, 5];
    const rough = largest / 4;
    const magnitude = 10 ** Math.floor(Math.log10(rough));
    // 10 times the magnitude is always at least rough
    const step = /** @type {number} */ ([1, 2, 5, 10].map((m) => m * magnitude).find((s) => s >= rough));
    const steps = [];
    for (let v = 0; v < largest + step; v += step) steps.push(v);
    return steps;
}
