// The last listings that the service gave, kept in localStorage with the time they were read, so that
// the page has something to show while the service cannot be reached. What comes from here is never
// shown as the ledger's current state: the page says how old it is until a fresh listing replaces it.
// The names and schedules are kept the same way, so that a page opened without the service still
// names its people and knows what is due, and with sessions the tasks' settings and the completions
// that wait for approval, so that it still says whose task is whose and what waits. Logging out
// forgets it.

import { is_approval } from "./api.js";
import { schedule_of } from "./due.js";

const key = "tally.snapshot";

function read_all() {
    try {
        const value = JSON.parse(globalThis.localStorage.getItem(key) ?? "{}");
        return value !== null && typeof value === "object" ? value : {};
    } catch {
        return {};
    }
}

/** @typedef {"tasks" | "history" | "people" | "admins" | "schedules" | "settings" | "approvals"} Kind */
const kinds = /** @type {const} */ (["tasks", "history", "people", "admins", "schedules", "settings", "approvals"]);

// { tasks?, history?, people?, admins?, schedules?, settings?, approvals? }, each { value, at }; a part
// that is not a list is left out. people and schedules are lists of [uid, name] and [tid, days] pairs,
// settings the page's own TaskSettings.
export function read_snapshot() {
    const all = read_all();
    /** @type {(p: any) => { value: any[], at: number } | undefined} */
    const part = (p) => (p && Array.isArray(p.value) && Number.isFinite(p.at) ? p : undefined);
    /** @type {Partial<Record<Kind, { value: any[], at: number }>>} */
    const parts = {};
    for (const kind of kinds) parts[kind] = part(all[kind]);
    return parts;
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
    /** @type {Map<number, import("./due.js").Schedule>} */
    const schedules = new Map();
    for (const p of kept.value) {
        const set = Array.isArray(p) && Number.isSafeInteger(p[0]) ? schedule_of(p[1]) : undefined;
        if (set !== undefined) schedules.set(p[0], set);
    }
    return schedules;
}

/**
 * @param {{ value: any[] } | undefined} kept
 * @returns {number[] | undefined}
 */
export function kept_admins(kept) {
    return kept ? kept.value.filter(Number.isSafeInteger) : undefined;
}

/**
 * The kept settings of the tasks; one that is not of the form is skipped.
 * @param {{ value: any[] } | undefined} kept
 * @returns {import("./api.js").TaskSetting[] | undefined}
 */
export function kept_settings(kept) {
    if (!kept) return undefined;
    /** @param {any} s */
    const setting = (s) => s !== null && typeof s === "object" && Number.isSafeInteger(s.tid) && typeof s.name === "string" &&
        Number.isSafeInteger(s.points) && typeof s.every === "string" && ["anyone", "person", "rotation"].includes(s.assign) &&
        Array.isArray(s.people) && s.people.every(Number.isSafeInteger) && typeof s.approval === "boolean" &&
        typeof s.retired === "boolean";
    return kept.value.filter(setting);
}

/**
 * @param {{ value: any[] } | undefined} kept
 * @returns {import("./api.js").Approval[] | undefined}
 */
export function kept_approvals(kept) {
    return kept ? kept.value.filter(is_approval) : undefined;
}

/**
 * @param {Kind} kind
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
