// Balances and what they cover: a balance is everything gained so far, earned less spent, over the
// entries that count; a redemption that was taken back gives its points back.

import assert from "node:assert/strict";
import { test } from "node:test";
import { pair_reversals, standing_entries } from "../../../scripts/reversals.js";
import { affordable, balance_of, cost_of, is_reward } from "../../../scripts/rewards.js";

const entry = (uid, tid, pointsGained, time = "2024-05-01T10:00:00Z") => ({ uid, tid, time, pointsGained });

test("a balance: earned less spent, own entries only, pairs of a redemption and its reversal count for nothing", () => {
    const history = [
        entry(1, 1, 30), entry(1, 1, 30), entry(2, 1, 100),
        entry(1, 9, -50),                         // redeemed
        entry(1, 9, -50), entry(1, 9, 50),        // redeemed and taken back
        entry(1, 2, 0),
    ];
    const standing = standing_entries(history, pair_reversals(history));
    assert.deepEqual(balance_of(1, standing), { earned: 60, spent: 50, balance: 10 });
    assert.deepEqual(balance_of(2, standing), { earned: 100, spent: 0, balance: 100 });
    assert.deepEqual(balance_of(3, standing), { earned: 0, spent: 0, balance: 0 }, "nobody's balance is nought");
    // counting the pair would have spent 50 more and given 50 back: the same balance, but spent 100
    assert.deepEqual(balance_of(1, history).spent, 100);
});

test("what a balance covers: the cost exactly, not a point less", () => {
    const reward = { tid: 9, name: "Movie night", points: -50 };
    assert.ok(is_reward(reward));
    assert.ok(!is_reward({ tid: 1, name: "Dishes", points: 5 }) && !is_reward({ tid: 2, name: "Nothing", points: 0 }));
    assert.equal(cost_of(reward), 50);
    for (const [balance, want] of [[50, { ok: true }], [51, { ok: true }], [49, { ok: false, short: 1 }], [0, { ok: false, short: 50 }],
        [-20, { ok: false, short: 70 }]]) {
        assert.deepEqual(affordable(reward, balance), want, `balance ${balance}`);
    }
});
