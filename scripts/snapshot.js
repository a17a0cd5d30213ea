// The last listings that the service gave, kept in localStorage with the time they were read, so that
// the page has something to show while the service cannot be reached. What comes from here is never
// shown as the ledger's current state: the page says how old it is until a fresh listing replaces it.
// The names and schedules are kept the same way, so that a page opened without the service still
// names its people and knows what is due. Logging out forgets it.

const key = "tally.snapshot";

function read_all() {
    try {
        const value = JSON.parse(globalThis.localStorage.getItem(key) ?? "{}");
        return value !== null && typeof value === "object" ? value : {};
    } catch {
        return {};
    }
}

// { tasks?, history?, people?, admins?, schedules? }, each { value, at }; a part that is not a list is
// left out. people and schedules are lists of [uid, name] and [tid, days] pairs.
export function read_snapshot() {
    const all = read_all();
    /** @type {(p: any) => { value: any[], at: number } | undefined} */
    const part = (p) => (p && Array.isArray(p.value) && Number.isFinite(p.at) ? p : undefined);
    return { tasks: part(all.tasks), history: part(all.history), people: part(all.people), admins: part(all.admins), schedules: part(all.schedules) };
}

/**
 * The kept names as the page's state holds them; pairs that are not of the form are skipped.
 * @param {{ value: any[] } | undefined} kept
 * @returns {Map<number, string> | undefined}
 */
export function kept_people(kept) {
    if (!kept) return undefined;
    return new Map(kept.value.filter((p) => Array.isArray(p) && Number.isSafeInteger(p[0]) && typeof p[1] === "string"));
}

/**
 * @param {{ value: any[] } | undefined} kept
 * @returns {Map<number, import("./due.js").Schedule> | undefined}
 */
export function kept_schedules(kept) {
    if (!kept) return undefined;
    /** @param {unknown} s */
    const schedule = (s) => s === null || Number.isSafeInteger(s) || (Array.isArray(s) && s.every(Number.isSafeInteger));
    return new Map(kept.value.filter((p) => Array.isArray(p) && Number.isSafeInteger(p[0]) && schedule(p[1])));
}

/**
 * @param {{ value: any[] } | undefined} kept
 * @returns {number[] | undefined}
 */
export function kept_admins(kept) {
    return kept ? kept.value.filter(Number.isSafeInteger) : undefined;
}

/**
 * @param {"tasks" | "history" | "people" | "admins" | "schedules"} kind
 * @param {unknown[]} value
 * @param {number} at
 */
export function save_snapshot(kind, value, at) {
    try {
        globalThis.localStorage.setItem(key, JSON.stringify({ ...read_all(), [kind]: { value, at } }));
    } catch {
        // nothing kept: offline, the page then has only what it holds in memory
    }
}

export function clear_snapshot() {
    try {
        globalThis.localStorage.removeItem(key);
    } catch {
        // nothing was kept
    }
}
