// The last listings that the service gave, kept in localStorage with the time they were read, so that
// the page has something to show while the service cannot be reached. What comes from here is never
// shown as the ledger's current state: the page says how old it is until a fresh listing replaces it.
// Logging out forgets it.

const key = "tally.snapshot";

function read_all() {
    try {
        const value = JSON.parse(globalThis.localStorage.getItem(key) ?? "{}");
        return value !== null && typeof value === "object" ? value : {};
    } catch {
        return {};
    }
}

// { tasks?: { value, at }, history?: { value, at } }; a part that is not a list is left out.
export function read_snapshot() {
    const all = read_all();
    /** @type {(p: any) => { value: any[], at: number } | undefined} */
    const part = (p) => (p && Array.isArray(p.value) && Number.isFinite(p.at) ? p : undefined);
    return { tasks: part(all.tasks), history: part(all.history) };
}

/**
 * @param {"tasks" | "history"} kind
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
