// Completions that wait for the service: one made while the service cannot be reached is kept here,
// with the time of the click, and goes out once it answers again, in the order they were made. The
// service stores the time text as it is sent, so a completion sent late still says when it was done.
//
// The resend rule. A completion whose request went out and got no answer may have been stored or not:
// the request can die on the way there or the reply on the way back. Before such a one is sent again,
// the history is read, and when it holds an entry with the same uid, tid, time and points, the
// completion was stored and is not sent again. Times carry milliseconds, so an entry of the same four
// values is this completion; two waiting completions of the same four values claim one entry each.
// A completion that never went out is sent without looking. A service that honours the key each
// completion carries (Idempotency-Key, made at the click) answers a resend with the first reply and
// stores nothing: then a resend is exact, and the history is not looked at.
//
// Each completion belongs to the person who tapped it: a flush sends only the entries of the user whose
// session it runs in, and the others wait, on this device, for their own person to log in.
//
// The list lives in localStorage, so it outlives a reload and is shared by the tabs of the page; a
// Web Lock (where the browser has them) lets one tab send at a time, so two tabs never send one twice.

export const outbox_key = "tally.outbox";

// An entry of the list: { id, uid, tid, time, pointsGained, tried, key?, by? }; tried says that a
// request went out for it and no answer came, key is the request's Idempotency-Key, by the name of
// who tapped it (for the words of a device shared by several people). Lists kept before keys have
// neither.
/**
 * @typedef {{ id: string, uid: number, tid: number, time: string, pointsGained: number, tried: boolean, key?: string, by?: string }} Waiting
 */
/**
 * @param {number} uid
 * @param {number} tid
 * @param {string} time
 * @param {number} pointsGained
 * @param {string} id
 * @param {{ key?: string, by?: string }} [extra]
 * @returns {Waiting}
 */
export function waiting_entry(uid, tid, time, pointsGained, id, { key, by } = {}) {
    /** @type {Waiting} */
    const entry = { id, uid, tid, time, pointsGained, tried: false };
    if (key !== undefined) entry.key = key;
    if (by !== undefined) entry.by = by;
    return entry;
}

// The entries of one user, and those of everyone else, in their order.
/**
 * @param {Waiting[]} waiting
 * @param {number | null | undefined} uid
 */
export function split_by_owner(waiting, uid) {
    return { own: waiting.filter((entry) => entry.uid === uid), others: waiting.filter((entry) => entry.uid !== uid) };
}

/** @type {(a: { uid: number, tid: number, time: string, pointsGained: number }, b: Waiting) => boolean} */
const same_values = (a, b) => a.uid === b.uid && a.tid === b.tid && a.time === b.time && a.pointsGained === b.pointsGained;

// Splits the list by a fresh reading of the history: { stored, unsent }, stored being the tried
// entries that the history holds (each claims one history entry), unsent the rest in their order.
/**
 * @param {Waiting[]} waiting
 * @param {{ uid: number, tid: number, time: string, pointsGained: number }[]} history
 */
export function settle(waiting, history) {
    const claimed = new Set();
    /** @type {Waiting[]} */
    const stored = [];
    /** @type {Waiting[]} */
    const unsent = [];
    for (const entry of waiting) {
        const index = entry.tried ? history.findIndex((h, i) => !claimed.has(i) && same_values(h, entry)) : -1;
        if (index >= 0) {
            claimed.add(index);
            stored.push(entry);
        } else {
            unsent.push(entry);
        }
    }
    return { stored, unsent };
}

export const needs_history = (/** @type {Waiting[]} */ waiting) => waiting.some((entry) => entry.tried);

// ---- the stored list

/**
 * @param {any} entry
 * @returns {entry is Waiting}
 */
function valid(entry) {
    return entry !== null && typeof entry === "object" && typeof entry.id === "string" && Number.isSafeInteger(entry.uid) &&
        Number.isSafeInteger(entry.tid) && typeof entry.time === "string" && Number.isSafeInteger(entry.pointsGained) &&
        typeof entry.tried === "boolean" && (entry.key === undefined || typeof entry.key === "string") &&
        (entry.by === undefined || typeof entry.by === "string");
}

// Storage may be refused (private modes, quotas): the list is then kept in memory for this tab.
/** @type {Waiting[]} */
let fallback = [];

/**
 * @param {Storage} [storage]
 * @returns {Waiting[]}
 */
export function read_outbox(storage = globalThis.localStorage) {
    try {
        const text = storage.getItem(outbox_key);
        if (text === null) return [];
        const list = JSON.parse(text);
        return Array.isArray(list) ? list.filter(valid) : [];
    } catch {
        return fallback;
    }
}

/**
 * @param {Waiting[]} list
 * @param {Storage} [storage]
 */
export function write_outbox(list, storage = globalThis.localStorage) {
    fallback = list;
    try {
        if (list.length === 0) storage.removeItem(outbox_key);
        else storage.setItem(outbox_key, JSON.stringify(list));
    } catch {
        // kept in memory only
    }
}

// Changes the stored list by a function of it, reading it afresh first: another tab may have changed it.
/**
 * @param {(list: Waiting[]) => Waiting[]} change
 * @param {Storage} [storage]
 */
export function update_outbox(change, storage = globalThis.localStorage) {
    const list = change(read_outbox(storage));
    write_outbox(list, storage);
    return list;
}

// One sender at a time across the tabs; where the browser has no Web Locks, within this tab only.
/** @type {Promise<unknown>} */
let local_turn = Promise.resolve();
/**
 * @template T
 * @param {() => Promise<T>} body
 * @returns {Promise<T>}
 */
export function one_sender(body) {
    // the lock's promise resolves to what body's promise does
    if (typeof globalThis.navigator?.locks?.request === "function") {
        return /** @type {Promise<T>} */ (/** @type {unknown} */ (navigator.locks.request("tally.outbox", body)));
    }
    const run = local_turn.then(body, body);
    local_turn = run.catch(() => {});
    return run;
}

// Sends what waits, in order, until the list is empty or the service stops answering.
//   send(entry)       -> the outcome of api.complete_task for it
//   read_history()    -> the outcome of api.get_history
//   owner             the uid whose entries go (undefined: everyone's, as before there were owners)
//   exact             the service honours the entries' keys: a tried entry with a key is sent again as
//                     it is, without looking in the history
// Resolves to { sent, stored, refused, left }: entries sent now, found stored already, refused by the
// service (an answer that is not a success: it stored nothing, and sending the same again would not
// change that; each with the outcome's message), and the number of the owner's still waiting.
/**
 * @typedef {object} FlushReport
 * @property {(Waiting & { waits?: boolean })[]} sent  waits: kept apart by the service until an admin approves it
 * @property {Waiting[]} stored
 * @property {(Waiting & { message: string })[]} refused
 * @property {number} left
 */
/**
 * @param {(entry: Waiting) => Promise<import("./api.js").Outcome<unknown>>} send
 * @param {() => Promise<{ ok: true, value: import("./api.js").Completion[] } | { ok: false }>} read_history
 * @param {Storage} [storage]
 * @param {{ owner?: number, exact?: boolean }} [options]
 * @returns {Promise<FlushReport>}
 */
export function flush_outbox(send, read_history, storage = globalThis.localStorage, { owner, exact = false } = {}) {
    /** @type {(entry: Waiting) => boolean} */
    const goes = (entry) => owner === undefined || entry.uid === owner;
    return one_sender(async () => {
        /** @type {FlushReport} */
        const report = { sent: [], stored: [], refused: [], left: 0 };
        const waiting = read_outbox(storage).filter(goes).filter((entry) => !(exact && entry.key !== undefined));
        if (needs_history(waiting)) {
            const history = await read_history();
            if (!history.ok) {
                report.left = read_outbox(storage).filter(goes).length;
                return report;
            }
            const { stored } = settle(waiting, history.value);
            const ids = new Set(stored.map((entry) => entry.id));
            report.stored = stored;
            update_outbox((list) => list.filter((entry) => !ids.has(entry.id)), storage);
        }
        for (;;) {
            const entry = read_outbox(storage).find(goes);
            if (!entry) break;
            update_outbox((list) => list.map((e) => (e.id === entry.id ? { ...e, tried: true } : e)), storage);
            const result = await send(entry);
            // no answer, or not logged in (once the service has sessions): it waits for the next try
            if (!result.ok && (result.unanswered || result.status === 401)) break;
            update_outbox((list) => list.filter((e) => e.id !== entry.id), storage);
            if (result.ok) report.sent.push(result.waits ? { ...entry, waits: true } : entry);
            else report.refused.push({ ...entry, message: result.message });
        }
        report.left = read_outbox(storage).filter(goes).length;
        return report;
    });
}
