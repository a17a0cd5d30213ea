// Who is logged in, as the service offers it:
// - A service with sessions keeps them in a cookie that no script can read. GET /session says whose
//   it is, so a reload or a new tab finds the user again; logging out ends it on the service.
// - A service without them remembers nobody: the user's record (uid, name, role) kept for this tab is
//   the whole of being logged in, and it ends with the tab or with logging out.
// resume() tells the two apart: only a service with sessions has GET /session. Either way the record
// is kept in the tab as well, so that a page whose service cannot be reached for a moment still knows
// whom it shows. Storage can be refused (private modes, quotas); the record then lives in the page's
// state only, which the caller hands back as `known`.

/** @typedef {import("./api.js").User} User */
/** @typedef {import("./api.js").Service} Service */

const key = "tally.user";

/** @type {(user: unknown) => user is User} */
function valid(user) {
    if (user === null || typeof user !== "object") return false;
    const record = /** @type {Record<string, unknown>} */ (user);
    return Number.isInteger(record.uid) && typeof record.name === "string" && typeof record.role === "string";
}

/**
 * The tab's record; `known` (the user the page holds) when storage keeps none or cannot be read.
 * @param {User | null} [known]
 * @returns {User | null}
 */
export function load_user(known = null) {
    try {
        const text = sessionStorage.getItem(key);
        if (text === null) return known;
        const user = JSON.parse(text);
        return valid(user) ? user : null;
    } catch {
        return known;
    }
}

/** @param {User} user */
export function save_user(user) {
    const record = { uid: user.uid, name: user.name, role: user.role };
    try {
        sessionStorage.setItem(key, JSON.stringify(record));
    } catch {
        // kept in the page's state only
    }
}

export function clear_user() {
    try {
        sessionStorage.removeItem(key);
    } catch {
        // nothing was stored
    }
}

/**
 * Whether the user may manage the ledger (the role that tally-admin gives as "admin"). The one place
 * that the page asks it.
 * @param {User | null | undefined} user
 */
export function is_admin(user) {
    return user?.role === "admin";
}

/**
 * Whether the user runs the household from the page: an admin of a service with sessions, which
 * checks it. The open service knows no admin: whoever reaches it may do anything, so the page offers
 * nobody another's things (tally-admin does that there).
 * @param {{ sessions: boolean | null, user: User | null }} state
 */
export function manages(state) {
    return state.sessions === true && is_admin(state.user);
}

/**
 * Where the page stands when it opens: { sessions, user }. sessions is true or false as the service
 * keeps sessions or not, null when it could not be asked; user is whoever is logged in (null for
 * nobody): the session's user, or without sessions the tab's record.
 * @param {Service} service
 * @param {User | null} known  the user the page holds now
 * @returns {Promise<{ sessions: boolean | null, user: User | null }>}
 */
export async function resume(service, known) {
    const asked = await service.get_session();
    if (asked.ok) {
        save_user(asked.value);
        return { sessions: true, user: asked.value };
    }
    if (asked.sessions === true) {
        clear_user();
        return { sessions: true, user: null };
    }
    return { sessions: asked.sessions, user: load_user(known) };
}

// The files that name users (the names, the schedules), as the page's worker keeps them for use
// without the service: they go with the session, so that nothing that names a user stays behind.
async function forget_kept_names() {
    try {
        for (const name of await caches.keys()) {
            const cache = await caches.open(name);
            for (const request of await cache.keys()) {
                const path = new URL(request.url).pathname;
                if (path.startsWith("/scripts/") && path.endsWith(".json")) await cache.delete(request);
            }
        }
    } catch {
        // no cache storage here: nothing was kept
    }
}

// The end of being logged in, however it came: the tab's record, and what was kept of the names.
export async function forget_user() {
    clear_user();
    await forget_kept_names();
}

/**
 * Logging out: the service's session ends (with sessions), then the tab's record. Resolves to a
 * message for the user.
 * @param {Service} service
 * @param {boolean | null} sessions
 * @param {import("./i18n.js").Words["t"]} t
 */
export async function end(service, sessions, t) {
    let words = t("login.logged_out");
    if (sessions !== false) {
        const ended = await service.log_out();
        if (!ended.ok && sessions === true) words = t("login.logged_out_here", { why: ended.message });
    }
    await forget_user();
    return words;
}
