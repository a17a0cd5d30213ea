// The page's state: listings that arrive out of order or after a logout are dropped, a listing that
// failed keeps what the page shows and says so, leaving takes everything of the ledger out of the
// page, and the store tells its views of each change once. What the page counts joins the listing
// and the completions that wait without counting one twice.

import assert from "node:assert/strict";
import { test } from "node:test";
import { counted } from "../../../scripts/counted.js";
import { words_in } from "../../../scripts/i18n.js";
import { create_state, initial_state, reduce } from "../../../scripts/state.js";

const alice = { uid: 1, name: "alice", role: "admin" };
const done = (time, points = 5) => ({ uid: 1, tid: 4, time, pointsGained: points });
const fresh = () => initial_state({ words: words_in("en", ["en-GB"]), first_day: 1 });
const started = (history = []) => reduce(fresh(), { type: "start", user: alice, tasks: [], history, listed_at: null, waiting: [] });

// Asks for a listing of history and gives its turn.
function ask(state) {
    const next = reduce(state, { type: "listing", kind: "history" });
    return [next, next.turns.history];
}

test("a listing overtaken by a later one is dropped, whichever arrives first", () => {
    const older = [done("2024-05-01T10:00:00Z")];
    const newer = [done("2024-05-01T10:00:00Z"), done("2024-05-01T11:00:00Z")];
    for (const order of [["first", "second"], ["second", "first"]]) {
        let state = started();
        let first, second;
        [state, first] = ask(state);
        [state, second] = ask(state);
        const answers = { first: [first, older], second: [second, newer] };
        for (const which of order) {
            const [turn, value] = answers[which];
            state = reduce(state, { type: "history", turn, result: { ok: true, value }, at: 1000, waiting: [] });
        }
        assert.deepEqual(state.history, newer, order.join(" then "));
        assert.equal(state.busy.history, false, order.join(" then "));
    }
});

test("a listing that arrives after the user left shows nothing of theirs", () => {
    let [state, turn] = ask(started());
    state = reduce(state, { type: "leave", farewell: "You have logged out." });
    const after = reduce(state, { type: "history", turn, result: { ok: true, value: [done("x")] }, at: 1000, waiting: [] });
    assert.equal(after, state, "the state is unchanged");
    assert.deepEqual(after.history, []);
    const files = reduce(state, { type: "files", turn: state.turns.files + 1, people: { people: new Map([[1, "alice"]]), admins: [] }, schedules: new Map() });
    assert.equal(files.people.size, 0, "names arrive for nobody");
});

test("a failed listing keeps the rows it could read, and says it is not the ledger as it stands", () => {
    const kept = [done("2024-05-01T10:00:00Z")];
    let [state, turn] = ask(started(kept));
    state = reduce(state, { type: "history", turn, result: { ok: true, value: kept }, at: 1000, waiting: [] });
    const cases = [
        // result, then what the page shows: rows, whether fresh, when listed, unreachable
        [{ ok: false, status: 404, value: [done("y")], message: "partial" }, [done("y")], true, 1000, false],
        [{ ok: false, status: 0, unanswered: true, message: "away" }, kept, true, 1000, true],
        [{ ok: false, status: 500, message: "failed" }, kept, true, 1000, false],
    ];
    for (const [result, rows, is_fresh, listed_at, unreachable] of cases) {
        const [asked, next] = ask(state);
        const got = reduce(asked, { type: "history", turn: next, result, at: 2000, waiting: [] });
        assert.deepEqual([got.history, got.fresh, got.listed_at, got.unreachable], [rows, is_fresh, listed_at, unreachable], result.message);
    }
    // a snapshot from before shows as not fresh until a listing of this page arrives
    assert.equal(started(kept).fresh, false);
});

test("leaving takes the ledger, the names and the status line out of the page and asks for a login", () => {
    let state = reduce(started([done("2024-05-01T10:00:00Z")]), { type: "status", text: "Recorded", tone: "success" });
    state = reduce(state, { type: "listing", kind: "files" });
    state = reduce(state, { type: "files", turn: state.turns.files, people: { people: new Map([[1, "alice"]]), admins: [1] }, schedules: new Map([[4, 1]]) });
    assert.deepEqual([state.people.size, state.schedules.size], [1, 1], "what leaving must take out");
    const left = reduce(state, { type: "leave", farewell: "Your session has ended." });
    assert.deepEqual([left.user, left.tasks, left.history, left.people.size, left.schedules.size, left.status.text],
        [null, [], [], 0, 0, ""]);
    assert.deepEqual(left.login_prompt, { farewell: "Your session has ended." });
    // the same words twice are said twice: each time a new prompt
    assert.notEqual(reduce(left, { type: "leave", farewell: "Your session has ended." }).login_prompt, left.login_prompt);
    assert.deepEqual(reduce(fresh(), { type: "prompt" }).login_prompt, { farewell: null }, "opening on nobody keeps the form's words");
});

test("the store tells each subscriber of each change once, and leaves the state it replaced untouched", () => {
    const store = create_state(fresh());
    const before = store.get();
    const seen = [];
    store.subscribe((state) => seen.push(["a", state.period]));
    store.subscribe((state) => seen.push(["b", state.period]));
    store.dispatch({ type: "period", period: "week" });
    // a listing for nobody changes nothing, and nobody is told
    store.dispatch({ type: "tasks", turn: 0, result: { ok: true, value: [] } });
    assert.deepEqual(seen, [["a", "week"], ["b", "week"]]);
    assert.equal(before.period, "all");
    assert.equal(store.get().period, "week");
});

test("what the page counts: the listing, then what waits, and a sent one found in the listing only once", () => {
    const listed = done("2024-05-01T10:00:00.000Z");
    const waiting = [
        { id: "a", ...listed, tried: true },
        { id: "b", ...done("2024-05-01T11:00:00.000Z"), tried: false },
    ];
    const { all, standing } = counted({ history: [listed], waiting, user: alice });
    assert.deepEqual(all.map((e) => [e.time, Boolean(e.waiting)]), [[listed.time, false], ["2024-05-01T11:00:00.000Z", true]]);
    assert.equal(standing.length, 2);
    // a reversal that waits takes back the listed entry
    const undo = { id: "c", ...done("2024-05-01T12:00:00.000Z", -5), tried: false };
    assert.equal(counted({ history: [listed], waiting: [undo], user: alice }).standing.length, 0);
    // what waits for another person to log in counts for nothing here
    const bobs = { id: "d", ...done("2024-05-01T13:00:00.000Z"), uid: 2, tried: false };
    assert.deepEqual(counted({ history: [listed], waiting: [bobs], user: alice }).all.map((e) => e.uid), [1]);
});

test("a pressed button stays pressed through any other change until it is released; leaving forgets it and the view", () => {
    let state = started();
    state = reduce(state, { type: "press", key: "complete-4" });
    assert.equal(reduce(state, { type: "press", key: "complete-4" }), state, "pressing twice changes nothing");
    for (const action of [{ type: "waiting", waiting: [] }, { type: "tab", tab: "history" }, { type: "more_history" }]) {
        state = reduce(state, action);
    }
    assert.deepEqual(state.pressed, ["complete-4"]);
    assert.equal(state.history_limit, 40);
    state = reduce(state, { type: "scope", scope: "all" });
    assert.equal(state.history_limit, 20, "another scope starts with its first rows");
    const released = reduce(state, { type: "release", key: "complete-4" });
    assert.deepEqual(released.pressed, []);
    assert.equal(reduce(released, { type: "release", key: "complete-4" }), released, "releasing twice changes nothing");
    const left = reduce(state, { type: "leave", farewell: "" });
    assert.deepEqual([left.pressed, left.tab, left.history_limit], [[], "today", 20]);
});

test("names or schedules that could not be had keep what the page shows", () => {
    let state = started();
    const files = (people, schedules) => {
        state = reduce(state, { type: "listing", kind: "files" });
        state = reduce(state, { type: "files", turn: state.turns.files, people, schedules });
    };
    files({ people: new Map([[1, "alice"]]), admins: [1] }, new Map([[4, 7]]));
    files(null, null);
    assert.deepEqual([[...state.people], state.admins, [...state.schedules]], [[[1, "alice"]], [1], [[4, 7]]]);
    files({ people: new Map(), admins: [] }, new Map());
    assert.deepEqual([state.people.size, state.admins, state.schedules.size], [0, [], 0], "a file that is gone names nobody");
});

test("an earlier listing that arrives while a later one is under way is shown, so a later one that fails keeps it", () => {
    const listed = [done("2024-05-01T10:00:00Z")];
    let [state, first] = ask(started());
    let second;
    [state, second] = ask(state);
    state = reduce(state, { type: "history", turn: first, result: { ok: true, value: listed }, at: 1000, waiting: [] });
    assert.deepEqual([state.history, state.busy.history], [listed, true], "shown, the later one still under way");
    state = reduce(state, { type: "history", turn: second, result: { ok: false, status: 0, unanswered: true, message: "away" }, at: 2000, waiting: [] });
    assert.deepEqual([state.history, state.busy.history, state.unreachable], [listed, false, true]);
    assert.equal(reduce(state, { type: "history", turn: first, result: { ok: true, value: [] }, at: 3000, waiting: [] }), state,
        "an answer shown once is not shown again");
});

test("the user as the service has them now: a role that changed ends what the Manage view had open; another person changes nothing", () => {
    const editing = { ...started(), manage: { ...started().manage, editing: 4 } };
    const member = reduce(editing, { type: "user", user: { ...alice, role: "member" } });
    assert.equal(member.user?.role, "member");
    assert.deepEqual(member.manage, started().manage, "a demoted admin's open form");
    assert.equal(reduce(editing, { type: "user", user: { ...alice } }).manage, editing.manage, "the same role keeps the view");
    assert.equal(reduce(editing, { type: "user", user: { uid: 2, name: "bob", role: "admin" } }), editing, "another person");
    assert.equal(reduce(fresh(), { type: "user", user: alice }).user, null, "nobody logged in");
});
