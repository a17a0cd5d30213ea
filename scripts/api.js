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
// The service keeps no session: nothing here holds state between calls.

import { t } from "./i18n.js";

// in English; an outcome carries it in the chosen language
export const unreachable_message = "The service cannot be reached. Try again in a moment.";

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
        return { status: response.status, data: parse_body(text) };
    } catch {
        return { status: 0, data: undefined };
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

function failure(status, messages) {
    if (status === 0) return { ok: false, status, unanswered: true, message: t("api.unreachable") };
    if (status in messages) return { ok: false, status, message: messages[status] };
    if (status >= 500) return { ok: false, status, message: t("api.failed") };
    return unexpected(status);
}

export async function login(name, password) {
    const { status, data } = await exchange("POST", "/login", { name, password });
    if (status === 200) return is_user(data) ? { ok: true, value: data } : unexpected(status);
    return failure(status, {
        400: t("api.login_400"),
        // a name that no user has and a wrong password answer alike, on purpose
        404: t("api.login_404"),
        500: t("api.login_500"),
    });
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
    return failure(status, { 500: t(`api.${what}_500`) });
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
    });
}

export async function complete_task(uid, tid, time, pointsGained) {
    const { status, data } = await exchange("POST", "/completeTask", { uid, tid, time, pointsGained });
    if (status === 200) return is_completion(data) ? { ok: true, value: data } : unexpected(status);
    return failure(status, {
        400: t("api.complete_400"),
        304: t("api.complete_304"),
    });
}
