// The names of the users. The service's lists carry only uids; tally-admin publishes every user's uid
// and name (never a password or a role) as the static file /scripts/people.json:
//   {"people": [{"uid": 1, "name": "alice"}, {"uid": 2, "name": "bob"}]}
// A missing or unreadable file, or a uid that it lacks, is no error: that user is shown as "User <uid>".
// An entry may also say "role": "admin", so that a member's page can name whom to ask for a task.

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

// The uids of the entries that say they are an admin's, in the file's order.
/**
 * @param {any} value
 * @returns {number[]}
 */
export function read_admins(value) {
    const names = read_people(value);
    const list = value !== null && typeof value === "object" && Array.isArray(value.people) ? value.people : [];
    /** @type {number[]} */
    const admins = [];
    for (const entry of list) {
        if (entry === null || typeof entry !== "object" || entry.role !== "admin") continue;
        if (names.has(entry.uid) && !admins.includes(entry.uid)) admins.push(entry.uid);
    }
    return admins;
}

/**
 * Resolves, never rejects, to the names and admins: none when there is no file (404) or it does not
 * read; null when it could not be had (no answer, a refusal, a failure), so that the page keeps the
 * names it knows. The file is asked for again every time, so that a rename shows at the next refresh;
 * an unchanged file costs a 304.
 * @returns {Promise<import("./state.js").PeopleFile>}
 */
export async function load_people(path = people_path) {
    const none = { people: new Map(), admins: [] };
    let text;
    try {
        const response = await fetch(path, { cache: "no-cache", headers: { Accept: "application/json" } });
        if (response.status === 404) return none;
        if (!response.ok) return null;
        text = await response.text();
    } catch {
        return null;
    }
    try {
        const value = JSON.parse(text);
        return { people: read_people(value), admins: read_admins(value) };
    } catch {
        return none;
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
