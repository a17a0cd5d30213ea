// What the page counts: the stored history, and after it the completions that wait to be sent, with
// the roles of pair_reversals. Pure functions of the page's state.

import { in_period, period_range } from "./calendar.js";
import { settle } from "./outbox.js";
import { pair_reversals, standing_entries } from "./reversals.js";
import { time_value } from "./times.js";

/** @typedef {import("./state.js").State} State */
/** @typedef {import("./api.js").Completion & { waiting?: boolean }} Counted */

/**
 * The waiting completions that the listing does not hold yet (one that was sent without an answer may
 * be in it already).
 * @param {Pick<State, "waiting" | "history">} state
 */
export function waiting_now(state) {
    return settle(state.waiting, state.history).unsent;
}

/**
 * The history as the page counts it: the listing's entries, then the waiting ones, marked.
 * @param {Pick<State, "waiting" | "history">} state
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
 * @param {Pick<State, "waiting" | "history" | "period" | "first_day">} state
 * @param {number} now
 */
export function period_entries(state, now) {
    const { standing } = counted(state);
    const range = period_range(state.period, now, state.first_day);
    return { standing, range, entries: standing.filter((entry) => in_period(time_value(entry.time), range)) };
}
