// The service's JSON interface, one function per operation. Every function resolves, never rejects,
// to an outcome that the page can show as it is:
//   { ok: true, value }                 the operation did what was asked
//   { ok: false, message, status, unanswered?, value? }
//                                       it did not; message is for the user, status the answer's
//                                       (0 for none), unanswered true when no answer came at all (the
//                                       request may or may not have been carried out), value what could
//                                       be salvaged (the rows a listing read before an unreadable one)
// Each status is turned into words here and nowhere else; the words come from the page's tables in the
// chosen language (i18n.js).
//
// A service with sessions keeps them in a cookie that the browser sends along by itself; nothing here
// holds state between calls but the one thing to do when an answer says the session is over (401):
// every operation then calls the function given to when_session_ends() before it resolves.

import { t } from "./i18n.js";

// in English; an outcome carries it in the chosen language
export const unreachable_message = "The service cannot be reached. Try again in a moment.";

let session_ended = () => {};

// `callback` is called, with no arguments, whenever an answer says that the request needed a session.
export function when_session_ends(callback) {
    session_ended = callback;
}

// One exchange. status 0 means no answer arrived (refused connection, reset, cut-off body).
// data is the parsed body, null for an empty one, undefined for a body that is not JSON.
// A 400 arrives labelled text/plain although its body is JSON, so the label is never consulted.
async function exchange(method, path, body) {
    const init = { method, cache: "no-store", headers: { Accept: "application/json" } };
    if (body !== undefined) {
        init.headers["Content-Type"] = "application/json";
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

function parse_body(text) {
    if (text.trim() === "") return null;
    try {
        return JSON.parse(text);
    } catch {
        return undefined;
    }
}

function is_integer(v) {
    return Number.isInteger(v);
}

function is_user(v) {
    return v !== null && typeof v === "object" && is_integer(v.uid) && typeof v.name === "string" &&
        typeof v.role === "string";
}

function is_task(v) {
    return v !== null && typeof v === "object" && is_integer(v.tid) && typeof v.name === "string" &&
        is_integer(v.points);
}

function is_completion(v) {
    return v !== null && typeof v === "object" && is_integer(v.uid) && is_integer(v.tid) &&
        typeof v.time === "string" && is_integer(v.pointsGained);
}

// A list as the service writes it: an array of well-formed elements, or null for none.
function as_list(v, is_element) {
    if (v === null) return [];
    if (Array.isArray(v) && v.every(is_element)) return v;
    return undefined;
}

function unexpected(status) {
    return { ok: false, status, message: t("api.unexpected", { status: String(status) }) };
}

// A refusal of a service with sessions: a 4xx whose body is {"error": code, "message": text}. The page
// has its own words for the codes it knows, and shows the service's for the others.
const refusal_codes = ["not-yours", "unknown-task", "unknown-user", "wrong-points", "nothing-to-take-back", "balance",
    "admins-only", "name-too-long", "time-too-long", "not-json"];

function is_refusal(data) {
    return data !== null && typeof data === "object" && typeof data.error === "string" && typeof data.message === "string";
}

function failure(status, messages, data) {
    if (status === 0) return { ok: false, status, unanswered: true, message: t("api.unreachable") };
    if (status === 401) {
        session_ended();
        return { ok: false, status, session_ended: true, message: t("api.session_ended") };
    }
    if (status >= 400 && status < 500 && is_refusal(data)) {
        return { ok: false, status, message: refusal_codes.includes(data.error) ? t(`refusal.${data.error}`) : data.message };
    }
    if (status in messages) return { ok: false, status, message: messages[status] };
    if (status >= 500) return { ok: false, status, message: t("api.failed") };
    return unexpected(status);
}

// Whole seconds from a Retry-After of seconds; null when there is none that reads.
function retry_seconds(headers) {
    const value = headers.get("Retry-After")?.trim();
    return value !== undefined && /^\d+$/.test(value) ? Number(value) : null;
}

export async function login(name, password) {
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
}

// Who the service's session belongs to: { ok: true, value: user } with a live session;
// { ok: false, sessions: true } without one; { ok: false, sessions: false } from a service that keeps
// no sessions (it has no such route); { ok: false, sessions: null, message } when that cannot be told.
// Unlike the other operations, a 401 here is an answer, not the end of a session.
export async function get_session() {
    const { status, data } = await exchange("GET", "/session");
    if (status === 200 && is_user(data)) return { ok: true, value: data };
    if (status === 401) return { ok: false, sessions: true };
    if (status === 404) return { ok: false, sessions: false };
    return { ok: false, sessions: null, message: status === 0 ? t("api.unreachable") : unexpected(status).message };
}

// Ends the session on the service. Resolves to { ok: true } once it is ended, or was already.
export async function log_out() {
    const { status, data } = await exchange("POST", "/logout", {});
    if (status === 204 || status === 401) return { ok: true };
    return failure(status, {}, data);
}

// The listings: a 404 means a row could not be read; the rows before it still come as a bare list.
async function listing(path, key, is_element, what) {
    const { status, data } = await exchange("GET", path);
    if (status === 200) {
        const list = data !== null && typeof data === "object" ? as_list(data[key], is_element) : undefined;
        return list ? { ok: true, value: list } : unexpected(status);
    }
    if (status === 404) {
        const list = as_list(data, is_element);
        if (list) return { ok: false, status, value: list, message: t(`api.${what}_404`) };
    }
    return failure(status, { 500: t(`api.${what}_500`) }, data);
}

export function get_tasks() {
    return listing("/getTasks", "tasks", is_task, "tasks");
}

export function get_history() {
    return listing("/getHistory", "history", is_completion, "history");
}

export async function add_task(name, points) {
    const { status, data } = await exchange("POST", "/addTask", { name, points });
    if (status === 200) return is_task(data) ? { ok: true, value: data } : unexpected(status);
    return failure(status, {
        // the body decodes into a task or it does not; points are the only member that can miss
        400: t("api.add_400"),
        304: t("api.add_304"),
    }, data);
}

export async function complete_task(uid, tid, time, pointsGained) {
    const { status, data } = await exchange("POST", "/completeTask", { uid, tid, time, pointsGained });
    if (status === 200) return is_completion(data) ? { ok: true, value: data } : unexpected(status);
    return failure(status, {
        400: t("api.complete_400"),
        304: t("api.complete_304"),
    }, data);
}
