// What the page counts: the stored history, and after it the completions that wait to be sent, with
// the roles of pair_reversals. Pure functions of the page's state.

import { in_period, period_range } from "./calendar.js";
import { settle, split_by_owner } from "./outbox.js";
import { user_label } from "./people.js";
import { pair_reversals, standing_entries } from "./reversals.js";
import { time_value } from "./times.js";

/** @typedef {import("./state.js").State} State */
/** @typedef {import("./api.js").Completion & { waiting?: boolean }} Counted */

/**
 * The user's waiting completions that the listing does not hold yet (one that was sent without an
 * answer may be in it already). Others' wait for their own person and count for nothing here.
 * @param {Pick<State, "waiting" | "history" | "user">} state
 */
export function waiting_now(state) {
    const own = split_by_owner(state.waiting, state.user?.uid).own;
    return settle(own, state.history).unsent;
}

/**
 * The completions that wait on this device for someone else to log in: one line per person, in the
 * order of their first, with the name of who tapped them.
 * @param {Pick<State, "waiting" | "user" | "people">} state
 * @returns {{ uid: number, name: string, count: number }[]}
 */
export function waiting_for_others(state) {
    /** @type {Map<number, { uid: number, name: string, count: number }>} */
    const people = new Map();
    for (const entry of split_by_owner(state.waiting, state.user?.uid).others) {
        const line = people.get(entry.uid) ?? { uid: entry.uid, name: entry.by ?? user_label(entry.uid, state.people, null), count: 0 };
        line.count += 1;
        people.set(entry.uid, line);
    }
    return [...people.values()];
}

/**
 * The history as the page counts it: the listing's entries, then the user's waiting ones, marked.
 * @param {Pick<State, "waiting" | "history" | "user">} state
 * @returns {{ all: Counted[], roles: ReturnType<typeof pair_reversals>, standing: Counted[] }}
 */
export function counted(state) {
    /** @type {Counted[]} */
    const all = [...state.history, ...waiting_now(state).map((entry) => ({ ...entry, waiting: true }))];
    const roles = pair_reversals(all);
    return { all, roles, standing: standing_entries(all, roles) };
}

/**
 * The entries that count for the chosen period (all of them for all time), with its span (null for
 * all time) and the entries that count at all.
 * @param {Pick<State, "waiting" | "history" | "user" | "period" | "first_day">} state
 * @param {number} now
 */
export function period_entries(state, now) {
    const { standing } = counted(state);
    const range = period_range(state.period, now, state.first_day);
    return { standing, range, entries: standing.filter((entry) => in_period(time_value(entry.time), range)) };
}
