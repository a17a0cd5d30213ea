// Taking a completion back. The history is only ever added to, so a completion is undone the way a
// ledger corrects an entry: by recording its reversal, a completion with the same uid and tid, the
// opposite points and the time of the undo. Nothing on the wire marks a reversal, so the page pairs
// them by this rule:
//
//   Walk the history in the order the service lists it, which is the order in which the rows were
//   added (a plain table, read without ORDER BY, never pruned). An entry with points p other than 0
//   takes back the latest entry before it, in that order, with the same uid, the same tid and the
//   points -p that is neither a reversal itself nor taken back already. An entry for which there is
//   none is an ordinary completion, and may be taken back by a later one.
//
// What follows from it:
// - The pairing depends on the history alone, not on the catalogue, the clock or the tab: every tab,
//   and every later reading, finds the same pairs. Times are not consulted, so an undo from a browser
//   whose clock runs behind the one that recorded the completion still pairs with it.
// - A pair counts for nothing: no total, completion count, streak or "last done" includes either
//   entry. (Its points sum to 0 anyway; counting both would also put -p into the week of the undo.)
// - Of several standing completions with the same uid, tid and points, the latest is taken back first.
//   So the page offers undo only on that one: what the user picks is what the pairing takes back.
// - An entry of 0 points is never paired: its reversal would be one more completion of 0 points, so
//   the page offers no undo for it.
// - A reversal cannot itself be taken back; to count a completion again, complete the task again.
//
// Who may take an entry back is one rule, which the service's completion check applies too, with the
// same table of cases (tests/shared/reversal_cases.json): an admin any entry; a member only an entry
// of their own uid that they recorded themselves, within a day of its recording, either way.

export const undo_window_ms = 24 * 60 * 60 * 1000;

/** @typedef {"not-yours" | "author-unknown" | "recorded-by-another" | "too-late"} TakeBackRefusal */

// Why `actor` may not take back `entry` (its uid, and who recorded it: null when that is not known),
// recorded `age_ms` ago (negative when dated ahead); null when they may.
/**
 * @param {{ uid: number, admin: boolean }} actor
 * @param {{ uid: number, author: number | null }} entry
 * @param {number} age_ms
 * @returns {TakeBackRefusal | null}
 */
export function take_back_refusal(actor, entry, age_ms) {
    if (actor.admin) return null;
    if (entry.uid !== actor.uid) return "not-yours";
    if (entry.author === null) return "author-unknown";
    if (entry.author !== actor.uid) return "recorded-by-another";
    if (Math.abs(age_ms) >= undo_window_ms) return "too-late";
    return null;
}

/** @typedef {{ uid: number, tid: number, time: string, pointsGained: number }} Entry */
/** @typedef {{ role: "standing" | "reversed" | "reversal", partner?: number }} Role */
/** @typedef {{ uid: number, tid: number, time: string, pointsGained: number, occurrence: number }} EntryRef */

// One role per entry of the history, by index:
//   { role: "standing" }                  an ordinary completion that counts
//   { role: "reversed", partner: j }      taken back by the entry at index j
//   { role: "reversal", partner: i }      takes back the entry at index i
/**
 * @param {{ uid: number, tid: number, pointsGained: number }[]} history
 * @returns {Role[]}
 */
export function pair_reversals(history) {
    /** @type {Role[]} */
    const roles = history.map(() => ({ role: "standing" }));
    // uid/tid/points -> indexes of standing entries of that kind, in listing order
    /** @type {Map<string, number[]>} */
    const open = new Map();
    const kind = (/** @type {{ uid: number, tid: number }} */ entry, /** @type {number} */ points) => `${entry.uid}/${entry.tid}/${points}`;
    history.forEach((entry, index) => {
        const points = entry.pointsGained;
        if (points === 0) return;
        const opposite = open.get(kind(entry, -points));
        if (opposite && opposite.length > 0) {
            const taken = /** @type {number} */ (opposite.pop());
            roles[taken] = { role: "reversed", partner: index };
            roles[index] = { role: "reversal", partner: taken };
            return;
        }
        const same = kind(entry, points);
        const standing = open.get(same) ?? [];
        standing.push(index);
        open.set(same, standing);
    });
    return roles;
}

// The entries that count: neither taken back nor a reversal.
/**
 * @template {{ uid: number, tid: number, pointsGained: number }} E
 * @param {E[]} history
 * @param {Role[]} [roles]
 * @returns {E[]}
 */
export function standing_entries(history, roles = pair_reversals(history)) {
    return history.filter((_, index) => roles[index].role === "standing");
}

// Indexes of the entries that uid may take back at now: their own standing completions, not of 0
// points, made within a day of now (either way: a clock may run ahead), and each the latest standing
// one of its uid, tid and points, which is the one that a reversal would pair with. An admin, whose uid
// is given as null, may take back anyone's, of any time: a mistaken or invented "done" of last week
// too (as tally-admin undo does). The rule is take_back_refusal's; the listing does not say who
// recorded an entry, so a member's own counts as recorded by them, at its time, and the service
// refuses the others (an admin's entry for them, one from before it kept authors) and says why.
/**
 * @template {Entry} E
 * @param {E[]} history
 * @param {Role[]} roles
 * @param {number | null} uid
 * @param {number} now
 * @param {(entry: E) => number} time_of
 * @returns {Set<number>}
 */
export function undoable(history, roles, uid, now, time_of) {
    /** @type {Map<string, number>} */
    const latest = new Map();
    history.forEach((entry, index) => {
        if (roles[index].role === "standing") latest.set(`${entry.uid}/${entry.tid}/${entry.pointsGained}`, index);
    });
    const offered = new Set();
    for (const index of latest.values()) {
        const entry = history[index];
        if ((uid !== null && entry.uid !== uid) || entry.pointsGained === 0) continue;
        const at = time_of(entry);
        if (uid !== null && Number.isNaN(at)) continue;
        const actor = uid === null ? { uid: entry.uid, admin: true } : { uid, admin: false };
        if (take_back_refusal(actor, { uid: entry.uid, author: entry.uid }, now - at) !== null) continue;
        offered.add(index);
    }
    return offered;
}

// An entry named so that it can be found again in a later reading of the history: its four values,
// and which of the entries with those values it is (rows are only ever added, so that stays true).
/**
 * @param {Entry[]} history
 * @param {number} index
 * @returns {EntryRef}
 */
export function entry_ref(history, index) {
    const entry = history[index];
    const same = (/** @type {Entry} */ other) => other.uid === entry.uid && other.tid === entry.tid && other.time === entry.time &&
        other.pointsGained === entry.pointsGained;
    const occurrence = history.slice(0, index).filter(same).length;
    return { uid: entry.uid, tid: entry.tid, time: entry.time, pointsGained: entry.pointsGained, occurrence };
}

// The index of a referenced entry in a reading of the history, or -1 when it is not there.
/**
 * @param {Entry[]} history
 * @param {EntryRef} ref
 */
export function find_entry(history, ref) {
    let seen = 0;
    for (let index = 0; index < history.length; index += 1) {
        const e = history[index];
        if (e.uid !== ref.uid || e.tid !== ref.tid || e.time !== ref.time || e.pointsGained !== ref.pointsGained) continue;
        if (seen === ref.occurrence) return index;
        seen += 1;
    }
    return -1;
}

// Whether the entry can still be taken back, judged on a fresh reading of the history: a tab that
// still shows an entry that another tab has taken back must not take it back a second time.
//   { ok: true }  or  { ok: false, why }, why being
//   "gone"          the entry is not in this reading
//   "taken back"    it has been taken back already
//   "later one"     a later completion of the same kind came since: a reversal would take that back
//   "not offered"   not the user's (for one who is no admin), 0 points, a time that cannot be read, or
//                   no longer within a day
/**
 * @template {Entry} E
 * @param {E[]} history
 * @param {EntryRef} ref
 * @param {number | null} uid  null: an admin's, who may take back anyone's
 * @param {number} now
 * @param {(entry: E) => number} time_of
 * @returns {{ ok: true } | { ok: false, why: "gone" | "taken back" | "later one" | "not offered" }}
 */
export function check_undo(history, ref, uid, now, time_of) {
    const index = find_entry(history, ref);
    if (index < 0) return { ok: false, why: "gone" };
    const roles = pair_reversals(history);
    if (roles[index].role !== "standing") return { ok: false, why: "taken back" };
    if (undoable(history, roles, uid, now, time_of).has(index)) return { ok: true };
    const entry = history[index];
    const later = history.some((other, i) => i > index && roles[i].role === "standing" && other.uid === entry.uid &&
        other.tid === entry.tid && other.pointsGained === entry.pointsGained);
    return { ok: false, why: later ? "later one" : "not offered" };
}

// The completion that takes an entry back, timed now.
/**
 * @param {Entry} entry
 * @param {number} now
 * @returns {Entry}
 */
export function reversal_of(entry, now) {
    return { uid: entry.uid, tid: entry.tid, time: new Date(now).toISOString(), pointsGained: -entry.pointsGained };
}
