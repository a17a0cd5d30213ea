// The people who logged in on this device lately, newest first, so that the login form of a shared
// tablet can offer their names (a tap fills the name field). Only names are kept, never a password,
// in localStorage; storage that is refused keeps nothing.

export const recent_key = "tally.recent";
export const recent_size = 5;

/**
 * @param {Storage} [storage]
 * @returns {string[]}
 */
export function recent_logins(storage = globalThis.localStorage) {
    try {
        const list = JSON.parse(storage.getItem(recent_key) ?? "[]");
        return Array.isArray(list) ? list.filter((name) => typeof name === "string" && name.trim() !== "").slice(0, recent_size) : [];
    } catch {
        return [];
    }
}

/**
 * The name goes first; the same name further down goes, and the list keeps its size.
 * @param {string} name
 * @param {Storage} [storage]
 */
export function remember_login(name, storage = globalThis.localStorage) {
    const list = [name, ...recent_logins(storage).filter((other) => other !== name)].slice(0, recent_size);
    try {
        storage.setItem(recent_key, JSON.stringify(list));
    } catch {
        // remembered nowhere
    }
    return list;
}
