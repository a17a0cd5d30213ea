// How the page reads the service's answers: each status becomes the words the user sees, a 400 is JSON
// under a text/plain label, a 304 has no body, a listing's 404 still carries rows, and no answer at
// all is told apart from a bad one. fetch is replaced, so every case is an answer the service can give.

import assert from "node:assert/strict";
import { afterEach, test } from "node:test";
import { changed_tables, service, unreachable_message } from "../../../scripts/api.js";
import { words_in } from "../../../scripts/i18n.js";

const api = service();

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
            assert.deepEqual(await call(), { ok: false, status: 0, unanswered: true, message: unreachable_message }, what);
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

test("a completion with a key carries it as Idempotency-Key, one without carries none", async () => {
    const headers = [];
    globalThis.fetch = async (path, init) => {
        headers.push(init.headers["Idempotency-Key"]);
        return new Response(json(done), { status: 200 });
    };
    const key = "0b7f2c3e-8d1a-4c5b-9e6f-1a2b3c4d5e6f";
    await api.complete_task(1, 4, done.time, 3, key);
    await api.complete_task(1, 4, done.time, 3);
    assert.deepEqual(headers, [key, undefined]);
    answer(400, refused("bad-idempotency-key"));
    assert.equal((await api.complete_task(1, 4, done.time, 3, "x")).message, "The service could not read the completion’s key.");
});

test("a change event names what to read afresh; one that names nothing the page knows, or does not read, names everything", () => {
    const all = ["history", "tasks", "users", "schedules", "approvals"];
    const cases = [
        ['{"tables": ["history"]}', ["history"]],
        ['{"tables": ["tasks", "schedules"]}', ["tasks", "schedules"]],
        ['{"tables": ["history", "tasks", "users", "schedules", "approvals"]}', all],
        ['{"tables": ["history", "approvals"]}', ["history", "approvals"]],
        ['{"tables": ["approvals"]}', ["approvals"]],
        ['{"tables": ["sessions"]}', all],
        ['{"tables": []}', all],
        ["{}", all],
        ["not json", all],
        ['{"tables": "history"}', all],
    ];
    for (const [data, want] of cases) assert.deepEqual([...changed_tables(data)].sort(), [...want].sort(), data);
});

// A service with sessions: its refusals say why, a 401 ends the page's session wherever it comes from,
// and a throttled login says how long to wait.
const refused = (error, message = "the service's own words") => json({ error, message });
const session_ended = "Your session has ended. Log in again to go on.";

test("with sessions, refusals read as the page's words, and their own when the page has none", async () => {
    const refusal_cases = [
        [() => api.complete_task(2, 4, done.time, 3), 403, refused("not-yours"), "A completion can only be recorded for yourself."],
        [() => api.complete_task(1, 9, done.time, 3), 403, refused("unknown-task"),
            "That task is no longer in the catalogue. Refresh to see the tasks as they are."],
        [() => api.complete_task(1, 4, done.time, 99), 403, refused("wrong-points"), "Those points are not what the task is worth."],
        [() => api.complete_task(1, 4, done.time, -3), 403, refused("nothing-to-take-back"), "There is no such completion to take back."],
        [() => api.complete_task(1, 5, done.time, -50), 403, refused("balance"), "Not enough points: that would take your total below zero."],
        [() => api.complete_task(1, 5, done.time, -50), 403, refused("something-new", "Said by the service."), "Said by the service."],
        [() => api.add_task("Sweep", 3), 403, refused("admins-only"), "Only an admin can do that."],
        // a refusal's 400 is JSON with an error; the binding's 400 is the echoed task
        [() => api.add_task("x".repeat(300), 3), 400, refused("name-too-long"), "A name can be at most 200 characters long."],
        [() => api.complete_task(1, 4, "x".repeat(100), 3), 400, refused("time-too-long"), "The completion's time is too long."],
        [() => api.add_task("Sweep", 3), 415, refused("not-json"), "The service could not read the request."],
        [() => api.complete_task(1, 4, done.time, -3), 403, refused("too-late"),
            "An entry can only be taken back within 24 hours of its recording."],
        [() => api.add_task("Sweep", 3), 403, refused("cross-origin"),
            "The service refused a request that came from another site. Open the page at the service’s own address."],
        // a logout that could not end the session says it stays: the page's words, though it is a 500
        [() => api.log_out(), 500, refused("session-not-ended"),
            "The session stays valid until it expires, or until an admin ends it on the server."],
        // any other 500 is the service's failure, whatever its body says
        [() => api.add_task("Sweep", 3), 500, refused("something-new", "Said by the service."), "The service failed. Try again later."],
    ];
    for (const [call, status, body, message] of refusal_cases) {
        answer(status, body);
        assert.deepEqual(await call(), { ok: false, status, message }, body);
    }
});

test("a 401 from any operation ends the session in the page, and says so", async () => {
    let ended = 0;
    const api = service({ session_ended: () => { ended += 1; } });
    const calls = [api.get_tasks, api.get_history, () => api.add_task("a", 1), () => api.complete_task(1, 1, "", 1)];
    for (const call of calls) {
        answer(401, refused("no-session"));
        assert.deepEqual(await call(), { ok: false, status: 401, session_ended: true, message: session_ended });
    }
    assert.equal(ended, calls.length);
    // asking who is logged in, and logging out, are no ends of a session
    answer(401, refused("no-session"));
    assert.deepEqual(await api.get_session(), { ok: false, sessions: true });
    answer(401, refused("no-session"));
    assert.deepEqual(await api.log_out(), { ok: true });
    assert.equal(ended, calls.length);
});

test("who is logged in, and logging out", async () => {
    let sent = answer(200, json(alice));
    assert.deepEqual(await api.get_session(), { ok: true, value: alice });
    assert.deepEqual(sent, [{ path: "/session", method: "GET", body: undefined }]);
    answer(404, "404 page not found", "text/plain");
    assert.deepEqual(await api.get_session(), { ok: false, sessions: false });
    answer(500);
    assert.deepEqual(await api.get_session(), { ok: false, sessions: null, message: "The service gave an unexpected answer (status 500)." });
    globalThis.fetch = async () => { throw new TypeError("fetch failed"); };
    assert.deepEqual(await api.get_session(), { ok: false, sessions: null, message: unreachable_message });
    sent = answer(204);
    assert.deepEqual(await api.log_out(), { ok: true });
    // the JSON body guard wants a JSON body on every POST
    assert.deepEqual(sent, [{ path: "/logout", method: "POST", body: {} }]);
});

test("a throttled login says how long to wait", async () => {
    for (const [retry, words] of [["7", "in 7 seconds"], ["1", "in 1 second"], [null, "in a while"], ["soon", "in a while"]]) {
        globalThis.fetch = async () => new Response(refused("too-many-tries"), {
            status: 429, headers: retry === null ? {} : { "Retry-After": retry },
        });
        assert.deepEqual(await api.login("alice", "x"),
            { ok: false, status: 429, message: `Too many wrong tries for this name. Try again ${words}.` });
    }
});

test("an outcome's words are in the language the page speaks when the answer comes", async () => {
    let code = "en";
    const api = service({ words: () => words_in(code, []) });
    answer(404, json({ name: "alice", password: "" }));
    const pending = api.login("alice", "x");
    // the language changes while the request is under way
    code = "de";
    assert.equal((await pending).message, words_in("de", []).t("api.login_404"));
    assert.notEqual(words_in("de", []).t("api.login_404"), words_in("en", []).t("api.login_404"));
});
