// How the page reads the service's answers: each status becomes the words the user sees, a 400 is JSON
// under a text/plain label, a 304 has no body, a listing's 404 still carries rows, and no answer at
// all is told apart from a bad one. fetch is replaced, so every case is an answer the service can give.

import assert from "node:assert/strict";
import { afterEach, test } from "node:test";
import * as api from "../../../scripts/api.js";

const real_fetch = globalThis.fetch;
afterEach(() => { globalThis.fetch = real_fetch; });

function answer(status, body = "", type = "application/json; charset=utf-8") {
    const sent = [];
    globalThis.fetch = async (path, init) => {
        sent.push({ path, method: init.method, body: init.body === undefined ? undefined : JSON.parse(init.body) });
        const bodyless = status === 304 || status === 204;
        return new Response(bodyless ? null : body, { status, headers: body && !bodyless ? { "Content-Type": type } : {} });
    };
    return sent;
}

const json = (v) => JSON.stringify(v, null, 4);
const plain = "text/plain; charset=utf-8";
const alice = { uid: 1, name: "alice", role: "admin" };
const task = { tid: 4, name: "Sweep", points: 3 };
const done = { uid: 1, tid: 4, time: "2024-05-01T19:00:00.000Z", pointsGained: 3 };
const cannot_read = (words) => `Some ${words} could not be read; showing what could.`;

const cases = [
    ["login: the user's record", () => api.login("alice", "pw"), 200, json(alice), undefined, { ok: true, value: alice }],
    ["login: a record without its role", () => api.login("alice", "pw"), 200, json({ uid: 1, name: "alice" }), undefined,
        { ok: false, message: "The service gave an unexpected answer (status 200)." }],
    ["login: wrong name or password", () => api.login("alice", "x"), 404, json({ name: "alice", password: "" }), undefined,
        { ok: false, message: "Wrong name or password." }],
    ["login: a body it could not read", () => api.login("", ""), 400, json({ name: "", password: "" }), plain,
        { ok: false, message: "The service could not read the login request." }],
    ["login: the store failed", () => api.login("alice", "pw"), 500, "", undefined,
        { ok: false, message: "The service could not check the login. Try again later." }],
    ["tasks: none is null", () => api.get_tasks(), 200, json({ tasks: null }), undefined, { ok: true, value: [] }],
    ["tasks: a list", () => api.get_tasks(), 200, json({ tasks: [task] }), undefined, { ok: true, value: [task] }],
    ["tasks: a bare list is not a 200's shape", () => api.get_tasks(), 200, json([task]), undefined,
        { ok: false, message: "The service gave an unexpected answer (status 200)." }],
    ["tasks: not JSON", () => api.get_tasks(), 200, "<html>", "text/html", { ok: false, message: "The service gave an unexpected answer (status 200)." }],
    ["tasks: an unreadable first row", () => api.get_tasks(), 404, "null", undefined, { ok: false, value: [], message: cannot_read("tasks") }],
    ["tasks: rows before an unreadable one", () => api.get_tasks(), 404, json([task]), undefined,
        { ok: false, value: [task], message: cannot_read("tasks") }],
    ["tasks: the query failed", () => api.get_tasks(), 500, "", undefined,
        { ok: false, message: "The service could not read the tasks. Try again later." }],
    ["tasks: the unknown-route reply", () => api.get_tasks(), 404, "404 page not found", "text/plain",
        { ok: false, message: "The service gave an unexpected answer (status 404)." }],
    ["history: a list", () => api.get_history(), 200, json({ history: [done] }), undefined, { ok: true, value: [done] }],
    ["history: an entry without its time", () => api.get_history(), 200, json({ history: [{ uid: 1, tid: 4, pointsGained: 3 }] }),
        undefined, { ok: false, message: "The service gave an unexpected answer (status 200)." }],
    ["history: rows before an unreadable one", () => api.get_history(), 404, json([done]), undefined,
        { ok: false, value: [done], message: cannot_read("history entries") }],
    ["add: the echo", () => api.add_task("Sweep", 3), 200, json({ ...task, tid: 0 }), undefined, { ok: true, value: { ...task, tid: 0 } }],
    ["add: a 400 under a text/plain label", () => api.add_task("Sweep", 3), 400, json({ tid: 0, name: "Sweep", points: 0 }), plain,
        { ok: false, message: "Points must be a whole number." }],
    ["add: the store refused", () => api.add_task("Sweep", 3), 304, "", undefined, { ok: false, message: "The task could not be saved." }],
    ["complete: the echo", () => api.complete_task(1, 4, done.time, 3), 200, json(done), undefined, { ok: true, value: done }],
    ["complete: the store refused", () => api.complete_task(1, 4, done.time, 3), 304, "", undefined,
        { ok: false, message: "The completion could not be saved." }],
    ["complete: a 400", () => api.complete_task(1, 4, done.time, 3), 400, json({ ...done, tid: 0 }), plain,
        { ok: false, message: "The service could not read the completion." }],
    ["complete: a status nobody sends", () => api.complete_task(1, 4, done.time, 3), 418, "", undefined,
        { ok: false, message: "The service gave an unexpected answer (status 418)." }],
    ["add: any other 5xx", () => api.add_task("Sweep", 3), 502, "", undefined, { ok: false, message: "The service failed. Try again later." }],
];

test("each answer of the service reads as the outcome the page shows", async () => {
    for (const [what, call, status, body, type, want] of cases) {
        answer(status, body, type);
        // a failure also carries the status it came with
        assert.deepEqual(await call(), want.ok ? want : { ...want, status }, what);
    }
});

test("no answer at all reads as an unreachable service, whatever the operation", async () => {
    const calls = [() => api.login("a", "b"), api.get_tasks, api.get_history, () => api.add_task("a", 1), () => api.complete_task(1, 1, "", 1)];
    const failures = {
        "connection refused": async () => { throw new TypeError("fetch failed"); },
        "body cut off": async () => new Response(new ReadableStream({ start(c) { c.error(new TypeError("terminated")); } }), { status: 200 }),
    };
    for (const [what, fake] of Object.entries(failures)) {
        globalThis.fetch = fake;
        for (const call of calls) {
            assert.deepEqual(await call(), { ok: false, status: 0, unanswered: true, message: api.unreachable_message }, what);
        }
    }
});

test("requests carry exactly the members the service binds", async () => {
    const sent = answer(200, json(done));
    await api.complete_task(1, 4, done.time, 3);
    const login_sent = answer(200, json(alice));
    await api.login("alice", "pw");
    const add_sent = answer(200, json(task));
    await api.add_task("Sweep", 3);
    assert.deepEqual(sent, [{ path: "/completeTask", method: "POST", body: done }]);
    assert.deepEqual(login_sent, [{ path: "/login", method: "POST", body: { name: "alice", password: "pw" } }]);
    assert.deepEqual(add_sent, [{ path: "/addTask", method: "POST", body: { name: "Sweep", points: 3 } }]);
});
