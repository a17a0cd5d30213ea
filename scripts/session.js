// The logged-in user's record (uid, name, role), kept for this tab only. The service issues no session:
// this record is the whole of being logged in, and it ends with the tab or with logging out.
// Storage can be refused (private modes, quotas); the page then keeps the user in memory until reload.

const key = "tally.user";
let fallback = null;

function valid(user) {
    return user !== null && typeof user === "object" && Number.isInteger(user.uid) &&
        typeof user.name === "string" && typeof user.role === "string";
}

export function load_user() {
    try {
        const text = sessionStorage.getItem(key);
        if (text === null) return fallback;
        const user = JSON.parse(text);
        return valid(user) ? user : null;
    } catch {
        return fallback;
    }
}

export function save_user(user) {
    const record = { uid: user.uid, name: user.name, role: user.role };
    fallback = record;
    try {
        sessionStorage.setItem(key, JSON.stringify(record));
    } catch {
        // kept in memory only
    }
}

export function clear_user() {
    fallback = null;
    try {
        sessionStorage.removeItem(key);
    } catch {
        // nothing was stored
    }
}

// Whether the user may manage the ledger (the role that tally-admin gives as "admin"). The one place
// that the page asks it.
export function is_admin(user) {
    return user?.role === "admin";
}
