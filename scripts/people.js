// The names of the users. The service's lists carry only uids; tally-admin publishes every user's uid
// and name (never a password or a role) as the static file /scripts/people.json:
//   {"people": [{"uid": 1, "name": "alice"}, {"uid": 2, "name": "bob"}]}
// A missing or unreadable file, or a uid that it lacks, is no error: that user is shown as "User <uid>".

export const people_path = "/scripts/people.json";

// uid -> name from the file's parsed JSON. Entries that are not an object with an integer uid and a
// name that is not blank are skipped, and so are members the page does not know; of two entries for
// one uid the first stands.
/**
 * @param {any} value
 * @returns {Map<number, string>}
 */
export function read_people(value) {
    /** @type {Map<number, string>} */
    const names = new Map();
    const list = value !== null && typeof value === "object" ? value.people : undefined;
    if (!Array.isArray(list)) return names;
    for (const entry of list) {
        if (entry === null || typeof entry !== "object") continue;
        const { uid, name } = entry;
        if (!Number.isSafeInteger(uid) || typeof name !== "string" || name.trim() === "") continue;
        if (!names.has(uid)) names.set(uid, name);
    }
    return names;
}

// Resolves, never rejects, to the names (an empty map when the file cannot be had). The file is asked
// for again every time, so that a rename shows at the next refresh; an unchanged file costs a 304.
export async function load_people(path = people_path) {
    try {
        const response = await fetch(path, { cache: "no-cache", headers: { Accept: "application/json" } });
        if (!response.ok) return new Map();
        return read_people(JSON.parse(await response.text()));
    } catch {
        return new Map();
    }
}

// The name shown for a uid: the published name, else the logged-in user's own name from their login,
// else "User <uid>".
/**
 * @param {number} uid
 * @param {Map<number, string>} people
 * @param {{ uid: number, name: string } | null | undefined} user
 */
export function user_label(uid, people, user) {
    const published = people.get(uid);
    if (published !== undefined) return published;
    if (user && uid === user.uid) return user.name;
    return `User ${uid}`;
}
