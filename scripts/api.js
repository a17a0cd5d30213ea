// The service's JSON interface, one function per operation. Every function resolves, never rejects,
// to an outcome that the page can show as it is:
//   { ok: true, value }                 the operation did what was asked
//   { ok: false, message, value? }      it did not; message is for the user, value is what could be
//                                       salvaged (the rows a listing read before an unreadable one)
// Each status is turned into words here and nowhere else.
//
// A service with sessions keeps them in a cookie that the browser sends along by itself; nothing here
// holds state between calls but the one thing to do when an answer says the session is over (401):
// every operation then calls the function given to when_session_ends() before it resolves.

export const unreachable_message = "The service cannot be reached. Try again in a moment.";
export const session_ended_message = "Your session has ended. Log in again to go on.";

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
    return { ok: false, message: `The service gave an unexpected answer (status ${status}).` };
}

// What a refusal says (a 4xx whose body is {"error": code, "message": text}), in the page's words.
const refusal_words = {
    "not-yours": "A completion can only be recorded for yourself.",
    "unknown-task": "That task is no longer in the catalogue. Refresh to see the tasks as they are.",
    "unknown-user": "There is no user with that uid.",
    "wrong-points": "Those points are not what the task is worth.",
    "nothing-to-take-back": "There is no such completion to take back.",
    "balance": "Not enough points: that would take your total below zero.",
    "admins-only": "Only an admin can add tasks.",
    "name-too-long": "A task's name can be at most 200 characters long.",
    "time-too-long": "The completion's time is too long.",
    "not-json": "The service could not read the request.",
};

function is_refusal(data) {
    return data !== null && typeof data === "object" && typeof data.error === "string" && typeof data.message === "string";
}

function refusal(data) {
    return { ok: false, message: refusal_words[data.error] ?? data.message };
}

function failure(status, messages, data) {
    if (status === 0) return { ok: false, message: unreachable_message };
    if (status === 401) {
        session_ended();
        return { ok: false, message: session_ended_message, session_ended: true };
    }
    if (is_refusal(data) && status >= 400 && status < 500) return refusal(data);
    if (status in messages) return { ok: false, message: messages[status] };
    if (status >= 500) return { ok: false, message: "The service failed. Try again later." };
    return unexpected(status);
}

// Whole seconds from a Retry-After of seconds; null when there is none that reads.
function retry_seconds(headers) {
    const value = headers.get("Retry-After");
    return value !== null && /^\d+$/.test(value.trim()) ? Number(value.trim()) : null;
}

export async function login(name, password) {
    const { status, data, headers } = await exchange("POST", "/login", { name, password });
    if (status === 200) return is_user(data) ? { ok: true, value: data } : unexpected(status);
    if (status === 429) {
        const seconds = retry_seconds(headers);
        const when = seconds === null ? "in a while" : seconds === 1 ? "in 1 second" : `in ${seconds} seconds`;
        return { ok: false, message: `Too many wrong tries for this name. Try again ${when}.` };
    }
    // a 400 of the login is the echoed record, never a refusal
    return failure(status, {
        400: "The service could not read the login request.",
        // a name that no user has and a wrong password answer alike, on purpose
        404: "Wrong name or password.",
        500: "The service could not check the login. Try again later.",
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
    return { ok: false, sessions: null, message: status === 0 ? unreachable_message : unexpected(status).message };
}

// Ends the session on the service. Resolves to { ok: true } once it is ended, or was already.
export async function log_out() {
    const { status, data } = await exchange("POST", "/logout", {});
    if (status === 204 || status === 401) return { ok: true };
    return failure(status, {}, data);
}

// The listings: a 404 means a row could not be read; the rows before it still come as a bare list.
async function listing(path, key, is_element, words) {
    const { status, data } = await exchange("GET", path);
    if (status === 200) {
        const list = data !== null && typeof data === "object" ? as_list(data[key], is_element) : undefined;
        return list ? { ok: true, value: list } : unexpected(status);
    }
    if (status === 404) {
        const list = as_list(data, is_element);
        if (list) return { ok: false, value: list, message: `Some ${words} could not be read; showing what could.` };
    }
    return failure(status, { 500: `The service could not read the ${words}. Try again later.` }, data);
}

export function get_tasks() {
    return listing("/getTasks", "tasks", is_task, "tasks");
}

export function get_history() {
    return listing("/getHistory", "history", is_completion, "history entries");
}

export async function add_task(name, points) {
    const { status, data } = await exchange("POST", "/addTask", { name, points });
    if (status === 200) return is_task(data) ? { ok: true, value: data } : unexpected(status);
    return failure(status, {
        // the body decodes into a task or it does not; points are the only member that can miss
        400: "Points must be a whole number.",
        304: "The task could not be saved.",
    }, data);
}

export async function complete_task(uid, tid, time, pointsGained) {
    const { status, data } = await exchange("POST", "/completeTask", { uid, tid, time, pointsGained });
    if (status === 200) return is_completion(data) ? { ok: true, value: data } : unexpected(status);
    return failure(status, {
        400: "The service could not read the completion.",
        304: "The completion could not be saved.",
    }, data);
}
