// The stream of changes as the page uses it: a stream only with sessions and a user, each change read
// afresh by what it names, everything read and what waits sent at each (re)connection, a stream the
// browser gave up on asked about: a session that is over ends the page's, anything else connects again.

import assert from "node:assert/strict";
import { mock, test } from "node:test";
import { create_live } from "../../../scripts/live.js";

// A page's pieces as the stream meets them: the state, the service's stream and session, and the
// listings, each call written down in order.
function fixture({ sessions = true, user = { uid: 1, name: "alice", role: "member" }, session = { ok: true } } = {}) {
    const calls = [];
    let on = null;
    const listeners = [];
    const store = { get: () => ({ sessions, user }), subscribe: (listener) => listeners.push(listener) };
    const service = {
        events(handlers) {
            calls.push("connect");
            on = handlers;
            return { close: () => calls.push("close") };
        },
        get_session: async () => { calls.push("session?"); return session; },
    };
    const sync = Object.fromEntries(["load_history", "load_tasks", "load_files", "load_household", "load_user", "refresh", "send_waiting"]
        .map((name) => [name, async () => { calls.push(name); }]));
    const live = create_live(store, service, sync, () => calls.push("session ended"));
    // the state changes: the page learns that the service keeps sessions
    const learn = (now) => {
        sessions = now;
        for (const listener of listeners) listener({ sessions, user });
    };
    return { live, calls, stream: () => on, learn };
}

test("a stream only with sessions and someone logged in, and only one", () => {
    globalThis.EventSource = function EventSource() {};
    for (const [options, want] of [[{}, ["connect"]], [{ sessions: false }, []], [{ sessions: null }, []], [{ user: null }, []]]) {
        const { live, calls } = fixture(options);
        live.connect();
        live.connect();
        assert.deepEqual(calls, want, JSON.stringify(options));
    }
});

test("a page that learns only later that the service keeps sessions starts its stream then", () => {
    globalThis.EventSource = function EventSource() {};
    const { live, calls, learn } = fixture({ sessions: null });
    live.connect();
    assert.deepEqual(calls, []);
    learn(true);
    learn(true);
    assert.deepEqual(calls, ["connect"], "one stream");
});

test("each change reads afresh what it names; each connection reads everything", async () => {
    globalThis.EventSource = function EventSource() {};
    globalThis.localStorage = { getItem: () => null, setItem() {}, removeItem() {} };
    const { live, calls, stream } = fixture();
    live.connect();
    stream().open();
    const cases = [
        // a completion changes nothing of the household's listings: one that waits names the approvals
        [["history"], ["load_history"]],
        [["tasks"], ["load_tasks", "load_files", "load_household"]],
        // a role may have changed, the user's own too: who they are first, then what they may see
        [["users"], ["load_files", "load_user", "load_household"]],
        [["schedules"], ["load_files"]],
        [["approvals"], ["load_household"]],
        [["history", "tasks", "users", "schedules", "approvals"], ["load_history", "load_tasks", "load_files", "load_user", "load_household"]],
    ];
    assert.deepEqual(calls.splice(0), ["connect", "refresh"]);
    const settled = () => new Promise((done) => setImmediate(done));
    for (const [tables, want] of cases) {
        stream().change(new Set(tables));
        await settled();
        assert.deepEqual(calls.splice(0), want, tables.join(" "));
    }
    // a burst while a listing is under way: one more listing after it, not one each
    for (let i = 0; i < 5; i += 1) stream().change(new Set(["history"]));
    await settled();
    assert.deepEqual(calls.splice(0), ["load_history", "load_history"]);
    // what waits goes as soon as the service speaks
    globalThis.localStorage.getItem = () => JSON.stringify([{ id: "a", uid: 1, tid: 4, time: "t", pointsGained: 5, tried: true }]);
    stream().change(new Set(["schedules"]));
    assert.deepEqual(calls.splice(0), ["send_waiting", "load_files"]);
    await settled();
    delete globalThis.localStorage;
});

test("a stream given up on: a session that is over ends the page's; otherwise it connects again, later each time", async () => {
    globalThis.EventSource = function EventSource() {};
    const over = fixture({ session: { ok: false, sessions: true } });
    over.live.connect();
    await over.stream().closed();
    await new Promise((done) => setImmediate(done));
    assert.deepEqual(over.calls, ["connect", "close", "session?", "session ended"]);

    mock.timers.enable({ apis: ["setTimeout"] });
    try {
        const away = fixture();
        away.live.connect();
        for (const pause of [1000, 2000, 4000]) {
            away.stream().closed();
            await new Promise((done) => setImmediate(done));
            mock.timers.tick(pause - 1);
            assert.equal(away.calls.at(-1), "session?", `not yet after ${pause - 1} ms`);
            mock.timers.tick(1);
            assert.equal(away.calls.at(-1), "connect", `again after ${pause} ms`);
        }
        away.stream().open();
        away.stream().closed();
        await new Promise((done) => setImmediate(done));
        mock.timers.tick(1000);
        assert.equal(away.calls.at(-1), "connect", "an open stream starts the pauses over");
        // the page leaves while the service is asked about the session
        const before = away.calls.length;
        away.stream().closed();
        away.live.disconnect();
        await new Promise((done) => setImmediate(done));
        mock.timers.tick(60000);
        assert.equal(away.calls.slice(before).includes("connect"), false, "no stream once the page has left");
    } finally {
        mock.timers.reset();
    }
});

test("a page out of sight closes its stream, and opens one when it is back", () => {
    globalThis.EventSource = function EventSource() {};
    const { live, calls, learn } = fixture();
    live.connect();
    live.seen(true);
    learn(true);
    live.connect();
    assert.deepEqual(calls.splice(0), ["connect", "close"], "no stream while out of sight");
    live.seen(false);
    assert.deepEqual(calls, ["connect"]);
});
