// The service's JSON interface, one function per operation. Every function resolves, never rejects,
// to an outcome that the page can show as it is:
//   { ok: true, value }                 the operation did what was asked
//   { ok: false, message, status, unanswered?, value? }
//                                       it did not; message is for the user, status the answer's
//                                       (0 for none), unanswered true when no answer came at all (the
//                                       request may or may not have been carried out), value what could
//                                       be salvaged (the rows a listing read before an unreadable one)
// Each status is turned into words here and nowhere else; the words come from the page's tables in the
// language the page speaks when the answer comes (i18n.js).
//
// A service with sessions keeps them in a cookie that the browser sends along by itself; nothing here
// holds state between calls but the one thing to do when an answer says the session is over (401):
// every operation then calls the function given to service() before it resolves.

import { words_in } from "./i18n.js";

// in English; an outcome carries it in the chosen language
export const unreachable_message = "The service cannot be reached. Try again in a moment.";

/** @typedef {import("./i18n.js").Words} Words */

/**
 * A user as the login and GET /session give it.
 * @typedef {{ uid: number, name: string, role: string }} User
 */
/**
 * A task of GET /getTasks (a reward has negative points), and the echo of POST /addTask.
 * @typedef {{ tid: number, name: string, points: number }} Task
 */
/**
 * An entry of GET /getHistory, and the echo of POST /completeTask. The time is whatever text the
 * client sent (times.js reads it).
 * @typedef {{ uid: number, tid: number, time: string, pointsGained: number }} Completion
 */
/**
 * @template T
 * @typedef {object} Failure
 * @property {false} ok
 * @property {number} status          the answer's status, 0 for none
 * @property {string} message         for the user, in the page's language
 * @property {boolean} [unanswered]   no answer came: the request may or may not have been carried out
 * @property {boolean} [session_ended]  a 401: the page has been told through service()'s callback
 * @property {T} [value]              what could be salvaged: the rows read before an unreadable one
 */
/**
 * @template T
 * @typedef {{ ok: true, value: T, waits?: boolean } | Failure<T>} Outcome
 * waits: a completion that the service keeps apart until an admin approves it (202)
 */
/**
 * A task with what the household set for it (GET /getTaskSettings, POST /saveTask): its rhythm as a
 * text ("learn", "none", "3d", "2w", "mon,thu"), whom it belongs to (people: their uids, a rotation's
 * in order), whether a member's completion waits for an admin, and whether it was retired.
 * @typedef {{ tid: number, name: string, points: number, every: string, assign: "anyone" | "person" | "rotation",
 *   people: number[], approval: boolean, retired: boolean }} TaskSetting
 */
/**
 * A completion that waits for an admin's approval, or one rejected with the admin's word (GET
 * /getApprovals: a member's own, an admin's everyone's).
 * @typedef {{ id: number, uid: number, tid: number, time: string, pointsGained: number, state: "waiting" | "rejected",
 *   note: string }} Approval
 */
/**
 * A person as an admin manages them (GET /getPeople), and the answer of a change that made a password
 * (shown once; empty when one was typed).
 * @typedef {User & { password?: string }} Person
 */
/**
 * Who the service's session belongs to: { ok: true, value: user } with a live session;
 * { ok: false, sessions: true } without one; { ok: false, sessions: false } from a service that keeps
 * no sessions (it has no such route); { ok: false, sessions: null, message } when that cannot be told.
 * @typedef {{ ok: true, value: User }
 *   | { ok: false, sessions: boolean, message?: undefined }
 *   | { ok: false, sessions: null, message: string }} SessionAnswer
 */
/** @typedef {{ ok: true } | Failure<never>} Ended */

/**
 * @typedef {object} Exchange
 * @property {number} status   0 when no answer arrived (refused connection, reset, cut-off body)
 * @property {unknown} data    the parsed body, null for an empty one, undefined for a body that is not JSON
 * @property {Headers} headers
 */

/**
 * One exchange. A 400 arrives labelled text/plain although its body is JSON, so the label is never
 * consulted.
 * @param {string} method
 * @param {string} path
 * @param {unknown} [body]
 * @param {Record<string, string>} [extra]  more request headers
 * @returns {Promise<Exchange>}
 */
async function exchange(method, path, body, extra = {}) {
    /** @type {Record<string, string>} */
    const headers = { Accept: "application/json", ...extra };
    /** @type {RequestInit} */
    const init = { method, cache: "no-store", headers };
    if (body !== undefined) {
        headers["Content-Type"] = "application/json";
        init.body = JSON.stringify(body);
    }
    try {
        const response = await fetch(path, init);
        const text = await response.text();
        return { status: response.status, data: parse_body(text), headers: response.headers };
    } catch {
        return { status: 0, data: undefined, headers: new Headers() };
    }
}

/** @param {string} text */
function parse_body(text) {
    if (text.trim() === "") return null;
    try {
        return JSON.parse(text);
    } catch {
        return undefined;
    }
}

/**
 * @param {unknown} v
 * @returns {v is Record<string, unknown>}
 */
const is_object = (v) => v !== null && typeof v === "object";

/** @type {(v: unknown) => v is User} */
function is_user(v) {
    return is_object(v) && Number.isInteger(v.uid) && typeof v.name === "string" && typeof v.role === "string";
}

/** @type {(v: unknown) => v is Task} */
function is_task(v) {
    return is_object(v) && Number.isInteger(v.tid) && typeof v.name === "string" && Number.isInteger(v.points);
}

/** @type {(v: unknown) => v is { uid: number }} */
const is_person_ref = (v) => is_object(v) && Number.isInteger(v.uid);

/**
 * A setting as the service writes it, or null.
 * @param {unknown} v
 * @returns {TaskSetting | null}
 */
function as_setting(v) {
    if (!is_task(v)) return null;
    const r = /** @type {Record<string, unknown>} */ (/** @type {unknown} */ (v));
    if (typeof r.every !== "string" || !["anyone", "person", "rotation"].includes(String(r.assign))) return null;
    const people = r.people === null ? [] : Array.isArray(r.people) && r.people.every(is_person_ref)
        ? r.people.map((/** @type {{ uid: number }} */ p) => p.uid) : null;
    if (people === null || !Number.isInteger(r.approval) || !Number.isInteger(r.retired)) return null;
    return {
        tid: v.tid, name: v.name, points: v.points, every: r.every, assign: /** @type {TaskSetting["assign"]} */ (r.assign),
        people, approval: r.approval === 1, retired: r.retired === 1,
    };
}

/** @type {(v: unknown) => v is TaskSetting} */
const is_setting = (v) => as_setting(v) !== null;

/** @type {(v: unknown) => v is Approval} */
export function is_approval(v) {
    return is_object(v) && Number.isInteger(v.id) && Number.isInteger(v.uid) && Number.isInteger(v.tid) && typeof v.time === "string" &&
        Number.isInteger(v.pointsGained) && (v.state === "waiting" || v.state === "rejected") && typeof v.note === "string";
}

/** @type {(v: unknown) => v is Completion} */
function is_completion(v) {
    return is_object(v) && Number.isInteger(v.uid) && Number.isInteger(v.tid) && typeof v.time === "string" &&
        Number.isInteger(v.pointsGained);
}

/**
 * A list as the service writes it: an array of well-formed elements, or null for none.
 * @template T
 * @param {unknown} v
 * @param {(e: unknown) => e is T} is_element
 * @returns {T[] | undefined}
 */
function as_list(v, is_element) {
    if (v === null) return [];
    if (Array.isArray(v) && v.every(is_element)) return v;
    return undefined;
}

// A refusal of a service with sessions: a 4xx whose body is {"error": code, "message": text}, or the
// 500 of a logout that could not end the session (which stays valid). The page has its own words for
// the codes it knows, and shows the service's for the other 4xx; tests/browser/unit/refusals.test.mjs
// keeps this list whole against the codes the service's sources send.
export const refusal_codes = [
    "not-yours", "unknown-task", "unknown-user", "wrong-points", "nothing-to-take-back", "balance", "author-unknown",
    "recorded-by-another", "too-late", "needs-approval", "approval-changed", "admins-only", "name-too-long", "time-too-long",
    "not-json", "bad-body", "cross-origin", "session-not-ended", "bad-idempotency-key", "retired-task", "name-taken", "looks-alike",
    "last-admin", "only-person", "empty-rotation", "unknown-person", "not-waiting", "changed", "bad-name", "bad-role", "bad-every",
    "bad-assign", "one-person", "twice", "too-many-people", "bad-approval", "password-too-long", "note-too-long",
];

/** @type {(data: unknown) => data is { error: string, message: string }} */
function is_refusal(data) {
    return is_object(data) && typeof data.error === "string" && typeof data.message === "string";
}

/**
 * Whole seconds from a Retry-After of seconds; null when there is none that reads.
 * @param {Headers} headers
 */
function retry_seconds(headers) {
    const value = headers.get("Retry-After")?.trim();
    return value !== undefined && /^\d+$/.test(value) ? Number(value) : null;
}

/**
 * The operations, speaking the language that words() gives when an answer comes; session_ended is
 * called, with no arguments, whenever an answer says that the request needed a session.
 * @param {{ words?: () => Words, session_ended?: () => void }} [options]
 */
export function service({ words = () => words_in("en"), session_ended = () => {} } = {}) {
    /** @type {(key: string, vars?: Record<string, string | number>) => string} */
    const t = (key, vars) => words().t(key, vars);

    /** @param {number} status @returns {Failure<never>} */
    const unexpected = (status) => ({ ok: false, status, message: t("api.unexpected", { status: String(status) }) });

    /**
     * @param {number} status
     * @param {Record<number, string>} messages
     * @param {unknown} data
     * @returns {Failure<never>}
     */
    function failure(status, messages, data) {
        if (status === 0) return { ok: false, status, unanswered: true, message: t("api.unreachable") };
        if (status === 401) {
            session_ended();
            return { ok: false, status, session_ended: true, message: t("api.session_ended") };
        }
        if (status >= 400 && is_refusal(data)) {
            if (refusal_codes.includes(data.error)) return { ok: false, status, message: t(`refusal.${data.error}`) };
            if (status < 500) return { ok: false, status, message: data.message };
        }
        if (status in messages) return { ok: false, status, message: messages[status] };
        if (status >= 500) return { ok: false, status, message: t("api.failed") };
        return unexpected(status);
    }

    /**
     * The listings: a 404 means a row could not be read; the rows before it still come as a bare list.
     * @template T
     * @param {string} path
     * @param {string} key
     * @param {(e: unknown) => e is T} is_element
     * @param {string} what
     * @returns {Promise<Outcome<T[]>>}
     */
    async function listing(path, key, is_element, what) {
        const { status, data } = await exchange("GET", path);
        if (status === 200) {
            const list = is_object(data) ? as_list(data[key], is_element) : undefined;
            return list ? { ok: true, value: list } : unexpected(status);
        }
        if (status === 404) {
            const list = as_list(data, is_element);
            if (list) return { ok: false, status, value: list, message: t(`api.${what}_404`) };
        }
        return failure(status, { 500: t(`api.${what}_500`) }, data);
    }

    /**
     * A change to the household, answered 200 or 204 when it was made.
     * @param {string} path
     * @param {unknown} body
     * @returns {Promise<Outcome<unknown>>}
     */
    async function change(path, body) {
        const { status, data } = await exchange("POST", path, body);
        if (status === 200 || status === 204) return { ok: true, value: data };
        return failure(status, {}, data);
    }

    return {
        /**
         * @param {string} name
         * @param {string} password
         * @returns {Promise<Outcome<User>>}
         */
        async login(name, password) {
            const { status, data, headers } = await exchange("POST", "/login", { name, password });
            if (status === 200) return is_user(data) ? { ok: true, value: data } : unexpected(status);
            if (status === 429) {
                const seconds = retry_seconds(headers);
                return { ok: false, status, message: seconds === null ? t("api.login_429_later") : t("api.login_429", { count: seconds }) };
            }
            // a 400 of the login is the echoed record, never a refusal
            return failure(status, {
                400: t("api.login_400"),
                // a name that no user has and a wrong password answer alike, on purpose
                404: t("api.login_404"),
                500: t("api.login_500"),
            }, status === 400 ? undefined : data);
        },

        /**
         * Unlike the other operations, a 401 here is an answer, not the end of a session.
         * @returns {Promise<SessionAnswer>}
         */
        async get_session() {
            const { status, data } = await exchange("GET", "/session");
            if (status === 200 && is_user(data)) return { ok: true, value: data };
            if (status === 401) return { ok: false, sessions: true };
            if (status === 404) return { ok: false, sessions: false };
            return { ok: false, sessions: null, message: status === 0 ? t("api.unreachable") : unexpected(status).message };
        },

        /**
         * Ends the session on the service. Resolves to { ok: true } once it is ended, or was already.
         * @returns {Promise<Ended>}
         */
        async log_out() {
            const { status, data } = await exchange("POST", "/logout", {});
            if (status === 204 || status === 401) return { ok: true };
            return failure(status, {}, data);
        },

        /** @returns {Promise<Outcome<Task[]>>} */
        get_tasks: () => listing("/getTasks", "tasks", is_task, "tasks"),

        /** @returns {Promise<Outcome<Completion[]>>} */
        get_history: () => listing("/getHistory", "history", is_completion, "history"),

        /**
         * @param {string} name
         * @param {number} points
         * @returns {Promise<Outcome<Task>>}
         */
        async add_task(name, points) {
            const { status, data } = await exchange("POST", "/addTask", { name, points });
            if (status === 200) return is_task(data) ? { ok: true, value: data } : unexpected(status);
            return failure(status, {
                // the body decodes into a task or it does not; points are the only member that can miss
                400: t("api.add_400"),
                304: t("api.add_304"),
            }, data);
        },

        /**
         * A completion; with a key (made at the click, see keys.js), a service with sessions answers a
         * resend of it with the first reply and stores nothing.
         * @param {number} uid
         * @param {number} tid
         * @param {string} time
         * @param {number} pointsGained
         * @param {string} [key]
         * @returns {Promise<Outcome<Completion>>}
         */
        async complete_task(uid, tid, time, pointsGained, key) {
            const { status, data } = await exchange("POST", "/completeTask", { uid, tid, time, pointsGained },
                key === undefined ? {} : { "Idempotency-Key": key });
            if (status === 200) return is_completion(data) ? { ok: true, value: data } : unexpected(status);
            if (status === 202) return is_completion(data) ? { ok: true, value: data, waits: true } : unexpected(status);
            return failure(status, {
                400: t("api.complete_400"),
                304: t("api.complete_304"),
            }, data);
        },

        // ---- the household, with sessions: its listings for everyone, its changes for admins

        /** @returns {Promise<Outcome<TaskSetting[]>>} */
        async get_task_settings() {
            const { status, data } = await exchange("GET", "/getTaskSettings");
            if (status !== 200) return failure(status, {}, data);
            const list = is_object(data) ? as_list(data.settings, is_setting) : undefined;
            return list ? { ok: true, value: list.map((v) => /** @type {TaskSetting} */ (as_setting(v))) } : unexpected(status);
        },

        /** @returns {Promise<Outcome<Approval[]>>} */
        async get_approvals() {
            const { status, data } = await exchange("GET", "/getApprovals");
            if (status !== 200) return failure(status, {}, data);
            const list = is_object(data) ? as_list(data.approvals, is_approval) : undefined;
            return list ? { ok: true, value: list } : unexpected(status);
        },

        /** @returns {Promise<Outcome<User[]>>} */
        async get_people() {
            const { status, data } = await exchange("GET", "/getPeople");
            if (status !== 200) return failure(status, {}, data);
            const list = is_object(data) ? as_list(data.people, is_user) : undefined;
            return list ? { ok: true, value: list } : unexpected(status);
        },

        /**
         * A task added (tid 0) or changed with its settings; resolves to it as saved, its tid the store's.
         * @param {Omit<TaskSetting, "retired">} setting
         * @returns {Promise<Outcome<TaskSetting>>}
         */
        async save_task(setting) {
            const { people, approval, ...rest } = setting;
            const { status, data } = await exchange("POST", "/saveTask", {
                ...rest, people: people.map((uid) => ({ uid })), approval: approval ? 1 : 0,
            });
            const saved = status === 200 ? as_setting(data) : null;
            if (status === 200) return saved ? { ok: true, value: saved } : unexpected(status);
            return failure(status, {}, data);
        },

        /** @param {number} tid */
        retire_task(tid) {
            return change("/retireTask", { tid });
        },

        /**
         * A new person; an empty password has the service make one, which the answer carries once.
         * @param {string} name
         * @param {string} role
         * @param {string} password
         * @returns {Promise<Outcome<Person>>}
         */
        async add_person(name, role, password) {
            const { status, data } = await exchange("POST", "/addPerson", { name, role, password });
            if (status !== 200) return failure(status, {}, data);
            return is_user(data) ? { ok: true, value: data } : unexpected(status);
        },

        /**
         * @param {number} uid
         * @param {string} role
         */
        set_role(uid, role) {
            return change("/setRole", { uid, role });
        },

        /**
         * A new password (empty: one made by the service, which resolves to it); ends the person's sessions.
         * @param {number} uid
         * @param {string} password
         * @returns {Promise<Outcome<string>>}
         */
        async set_password(uid, password) {
            const { status, data } = await exchange("POST", "/setPassword", { uid, password });
            if (status !== 200) return failure(status, {}, data);
            return is_object(data) && typeof data.password === "string" ? { ok: true, value: data.password } : unexpected(status);
        },

        /** @param {number} uid */
        remove_person(uid) {
            return change("/removePerson", { uid });
        },

        /** @param {number} id */
        approve(id) {
            return change("/approve", { id });
        },

        /**
         * @param {number} id
         * @param {string} note
         */
        reject(id, note) {
            return change("/reject", { id, note });
        },

        /**
         * The service's stream of changes (GET /events, with sessions): open() whenever it is
         * (re)connected, change(tables) for each change event, closed() when the browser gave up on it
         * (an answer that is not the stream: a 401, a proxy's 502), which then reconnects no more. A
         * stream whose connection drops reconnects by itself, with the id of the last event it saw.
         * @param {{ open: () => void, change: (tables: Set<Table>) => void, closed: () => void }} on
         * @returns {{ close: () => void }}
         */
        events(on) {
            const source = new EventSource("/events");
            source.addEventListener("open", () => on.open());
            source.addEventListener("change", (event) => on.change(changed_tables(event.data)));
            source.addEventListener("error", () => {
                if (source.readyState === EventSource.CLOSED) on.closed();
            });
            return { close: () => source.close() };
        },
    };
}

/** @typedef {"history" | "tasks" | "users" | "schedules" | "approvals"} Table */
/** @type {Table[]} */
export const tables = ["history", "tasks", "users", "schedules", "approvals"];

/**
 * What a change event says changed: the tables its data names ({"tables": [...]}); every table when it
 * names none that the page knows, or cannot be read, so that nothing is missed.
 * @param {unknown} data  the event's data text
 * @returns {Set<Table>}
 */
export function changed_tables(data) {
    try {
        const value = JSON.parse(String(data));
        const named = is_object(value) && Array.isArray(value.tables) ? value.tables : [];
        const known = tables.filter((table) => named.includes(table));
        if (known.length > 0) return new Set(known);
    } catch {
        // read as a change of everything
    }
    return new Set(tables);
}

/** @typedef {ReturnType<typeof service>} Service */
