// Rewards: a task of negative points ("Movie night", -50) is something to spend points on. Redeeming
// one records a completion of it, with its negative points, like any other completion, so it can be
// taken back the same way. What a user has to spend is their balance: every point they have gained so
// far, earned and spent, over the entries that count (none taken back, none a reversal).

import { totals_by_user } from "./ledger.js";

export const is_reward = (/** @type {{ points: number }} */ task) => task.points < 0;

export const cost_of = (/** @type {{ points: number }} */ reward) => -reward.points;

// A user's { earned, spent, balance } over the entries that count.
/**
 * @param {number} uid
 * @param {{ uid: number, pointsGained: number }[]} entries
 */
export function balance_of(uid, entries) {
    const line = totals_by_user(entries.filter((entry) => entry.uid === uid))[0];
    return line ? { earned: line.earned, spent: line.spent, balance: line.points } : { earned: 0, spent: 0, balance: 0 };
}

// Whether a balance covers a reward: { ok: true } or { ok: false, short } with the points missing.
/**
 * @param {{ points: number }} reward
 * @param {number} balance
 * @returns {{ ok: true, short?: undefined } | { ok: false, short: number }}
 */
export function affordable(reward, balance) {
    const short = cost_of(reward) - balance;
    return short <= 0 ? { ok: true } : { ok: false, short };
}
