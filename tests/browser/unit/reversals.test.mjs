// Undo: how a reversal is paired with the entry it takes back, which entries the page offers to take
// back, and the fresh check that keeps a second tab from taking one back twice. A wrong pairing strikes
// out the wrong line, or lets one completion be taken back twice.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { check_undo, entry_ref, find_entry, pair_reversals, reversal_of, standing_entries, take_back_refusal, undo_window_ms, undoable }
    from "../../../scripts/reversals.js";

const e = (uid, tid, pointsGained, time = "2024-05-01T10:00:00.000Z") => ({ uid, tid, time, pointsGained });
const time_of = (entry) => Date.parse(entry.time);
// roles as short texts: "-" standing, "r2" taken back by index 2, "R0" takes back index 0
const roles_text = (history) => pair_reversals(history).map((r) => (r.role === "standing" ? "-" : `${r.role === "reversed" ? "r" : "R"}${r.partner}`));

test("pairing: a later entry with the opposite points takes back the latest standing one of the same user and task", () => {
    // the cases that tally-admin and the service's completion check run too
    const table = JSON.parse(readFileSync(new URL("../../shared/reversal_cases.json", import.meta.url), "utf8"));
    assert.ok(table.pairing.length >= 10);
    for (const { what, history, want } of table.pairing) {
        assert.deepEqual(roles_text(history.map(([uid, tid, points, time]) => e(uid, tid, points, time))), want, what);
    }

    const history = [e(1, 4, 10), e(1, 4, 10), e(1, 4, -10), e(2, 4, 7)];
    assert.deepEqual(standing_entries(history), [history[0], history[3]], "a pair counts for nothing");
});

test("who may take an entry back: the rule that the service's completion check applies too", () => {
    const table = JSON.parse(readFileSync(new URL("../../shared/reversal_cases.json", import.meta.url), "utf8"));
    assert.ok(table.undo.length >= 10);
    for (const { what, admin, entry_uid, author, age, want } of table.undo) {
        assert.equal(take_back_refusal({ uid: 1, admin }, { uid: entry_uid, author }, age * 1000), want, what);
    }
});

test("undo is offered on one's own latest standing completion of its kind, for a day", () => {
    const now = Date.parse("2024-05-02T12:00:00.000Z");
    const hours_ago = (h) => new Date(now - h * 3600000).toISOString();
    const history = [
        e(1, 4, 10, hours_ago(30)),           // 0 more than a day ago
        e(1, 4, 10, hours_ago(2)),            // 1 an earlier one of the same kind as 2
        e(1, 4, 10, hours_ago(1)),            // 2 offered
        e(2, 4, 10, hours_ago(1)),            // 3 someone else's
        e(1, 5, 3, "yesterday"),              // 4 a time that cannot be read
        e(1, 6, 0, hours_ago(1)),             // 5 0 points
        e(1, 7, 5, hours_ago(3)),             // 6 taken back by 7
        e(1, 7, -5, hours_ago(2)),            // 7 a reversal
        e(1, 8, 2, hours_ago(23.9)),          // 8 offered, just
        e(1, 9, 2, new Date(now + 3600000).toISOString()),        // 9 a clock an hour ahead: offered
        e(1, 10, 2, new Date(now + 25 * 3600000).toISOString()),  // 10 a day ahead: not
    ];
    const offered = undoable(history, pair_reversals(history), 1, now, time_of);
    assert.deepEqual([...offered].sort((a, b) => a - b), [2, 8, 9]);
    const later = undoable(history, pair_reversals(history), 1, now + undo_window_ms, time_of);
    assert.deepEqual([...later].sort((a, b) => a - b), [9, 10], "a day later only the entries dated ahead are within a day");
    // an admin (null) is offered anyone's latest standing one of its kind, of any time
    const admins = undoable(history, pair_reversals(history), null, now, time_of);
    assert.deepEqual([...admins].sort((a, b) => a - b), [2, 3, 4, 8, 9, 10]);
});

test("the reversal the page records pairs with exactly the entry it was offered for", () => {
    const now = Date.parse("2024-05-02T12:00:00.000Z");
    const recent = (m) => new Date(now - m * 60000).toISOString();
    const history = [
        e(1, 4, 10, recent(50)), e(1, 4, 10, recent(40)), e(2, 4, 10, recent(30)), e(1, 6, -5, recent(20)),
        e(1, 5, 3, recent(10)), e(1, 5, -3, recent(5)), e(1, 5, 3, recent(1)),
    ];
    const offered = undoable(history, pair_reversals(history), 1, now, time_of);
    assert.deepEqual([...offered].sort((a, b) => a - b), [1, 3, 6]);
    for (const index of offered) {
        const reversal = reversal_of(history[index], now);
        assert.deepEqual(reversal, { uid: 1, tid: history[index].tid, time: "2024-05-02T12:00:00.000Z", pointsGained: -history[index].pointsGained });
        const after = [...history, reversal];
        assert.deepEqual(pair_reversals(after)[index], { role: "reversed", partner: history.length }, `undo of entry ${index}`);
    }
});

test("a fresh reading of the history refuses what another tab has taken back, and finds the right twin", () => {
    const now = Date.parse("2024-05-01T10:30:00.000Z");
    const done = e(1, 4, 10);
    const seen = [done];                        // what both tabs show
    const ref = entry_ref(seen, 0);
    assert.deepEqual(check_undo(seen, ref, 1, now, time_of), { ok: true });
    const after_other_tab = [done, reversal_of(done, now)];
    assert.deepEqual(check_undo(after_other_tab, ref, 1, now, time_of), { ok: false, why: "taken back" });
    assert.deepEqual(check_undo([], ref, 1, now, time_of), { ok: false, why: "gone" });
    assert.deepEqual(check_undo(seen, ref, 1, now + undo_window_ms, time_of), { ok: false, why: "not offered" });
    assert.deepEqual(check_undo(seen, ref, 2, now, time_of), { ok: false, why: "not offered" }, "someone else's completion");
    const then_again = [done, e(1, 4, 10, "2024-05-01T10:20:00.000Z")];
    assert.deepEqual(check_undo(then_again, ref, 1, now, time_of), { ok: false, why: "later one" },
        "the same task done again since: a reversal now would take back the later one");

    // the same completion sent twice: two equal rows. The second tab took back the later one; the first
    // tab, which offered that same row, must not take back its twin instead.
    const twins = [done, { ...done }];
    const later_twin = entry_ref(twins, 1);
    assert.equal(later_twin.occurrence, 1);
    assert.equal(find_entry(twins, later_twin), 1);
    const twins_after = [...twins, reversal_of(done, now)];
    assert.deepEqual(check_undo(twins_after, later_twin, 1, now, time_of), { ok: false, why: "taken back" });
    assert.deepEqual(check_undo(twins_after, entry_ref(twins, 0), 1, now, time_of), { ok: true }, "the earlier twin is still its own");
    // rows are only added: the reference holds in any longer history
    const longer = [e(2, 4, 10), ...twins, e(1, 4, 10, "2024-05-01T10:10:00.000Z")];
    assert.equal(find_entry(longer, later_twin), 2);
});
