// The completions that wait for the service. What must never happen: a completion stored twice because
// its first sending got no answer, one lost because the service stopped answering half-way, or the
// order changed. The service is a fake with a history of its own that can drop a reply after storing.

import assert from "node:assert/strict";
import { test } from "node:test";
import { flush_outbox, read_outbox, settle, split_by_owner, waiting_entry, write_outbox } from "../../../scripts/outbox.js";

function memory_storage() {
    const items = new Map();
    return {
        getItem: (key) => (items.has(key) ? items.get(key) : null),
        setItem: (key, value) => items.set(key, String(value)),
        removeItem: (key) => items.delete(key),
    };
}

const make = (id, tid, time, tried = false) => ({ ...waiting_entry(1, tid, time, 5, id), tried });

test("the resend rule: a tried entry that the history holds was stored; one never sent is sent without looking", () => {
    const history = [
        { uid: 1, tid: 1, time: "2024-05-01T10:00:00.000Z", pointsGained: 5 },
        { uid: 1, tid: 2, time: "2024-05-01T10:00:01.000Z", pointsGained: 5 },
    ];
    const waiting = [
        make("a", 1, "2024-05-01T10:00:00.000Z", true),   // stored, reply lost
        make("b", 1, "2024-05-01T10:00:00.000Z", true),   // the same four values: only one entry to claim
        make("c", 2, "2024-05-01T10:00:01.000Z", false),  // never went out: sent, although an equal one is stored
        make("d", 3, "2024-05-01T10:00:02.000Z", true),   // went out, never arrived
    ];
    const { stored, unsent } = settle(waiting, history);
    assert.deepEqual(stored.map((e) => e.id), ["a"]);
    assert.deepEqual(unsent.map((e) => e.id), ["b", "c", "d"]);
    // points and uid are part of what makes an entry the same
    assert.deepEqual(settle([{ ...make("e", 1, "2024-05-01T10:00:00.000Z", true), pointsGained: 6 }], history).stored, []);
});

// a service with a history; drop_reply lists the tids whose reply is lost after storing, down lists
// the tids whose request never arrives
function fake_service({ drop_reply = [], down = [] } = {}) {
    const history = [];
    const calls = [];
    return {
        history,
        calls,
        send: async (e) => {
            calls.push(`send ${e.id}`);
            if (down.includes(e.tid)) return { ok: false, unanswered: true, status: 0 };
            history.push({ uid: e.uid, tid: e.tid, time: e.time, pointsGained: e.pointsGained });
            if (drop_reply.includes(e.tid)) return { ok: false, unanswered: true, status: 0 };
            return { ok: true, value: e };
        },
        read_history: async () => {
            calls.push("history");
            return { ok: true, value: [...history] };
        },
    };
}

test("a flush sends in order; a lost reply stops it, and the next flush finds that one stored and sends only the rest", async () => {
    const storage = memory_storage();
    write_outbox([make("a", 1, "t1"), make("b", 2, "t2"), make("c", 3, "t3")], storage);
    const service = fake_service({ drop_reply: [2] });
    const first = await flush_outbox(service.send, service.read_history, storage);
    assert.deepEqual([first.sent.map((e) => e.id), first.left], [["a"], 2]);
    assert.deepEqual(read_outbox(storage).map((e) => [e.id, e.tried]), [["b", true], ["c", false]]);

    const healthy = fake_service();
    healthy.history.push(...service.history);
    const second = await flush_outbox(healthy.send, healthy.read_history, storage);
    assert.deepEqual(healthy.calls, ["history", "send c"], "b is looked for, found, and not sent again");
    assert.deepEqual([second.stored.map((e) => e.id), second.sent.map((e) => e.id), second.left], [["b"], ["c"], 0]);
    assert.deepEqual(healthy.history.map((h) => h.time), ["t1", "t2", "t3"], "each stored once, in order");
    assert.equal(storage.getItem("tally.outbox"), null, "an empty list leaves nothing behind");
});

test("a request that never arrived is sent again; a history that cannot be read sends nothing", async () => {
    const storage = memory_storage();
    write_outbox([make("a", 1, "t1"), make("b", 2, "t2")], storage);
    const away = fake_service({ down: [1, 2] });
    assert.equal((await flush_outbox(away.send, away.read_history, storage)).left, 2);
    assert.deepEqual(away.calls, ["send a"], "stops at the first unanswered request");

    const unreadable = { send: async () => assert.fail("sent without looking"), read_history: async () => ({ ok: false, unanswered: true }) };
    assert.equal((await flush_outbox(unreadable.send, unreadable.read_history, storage)).left, 2);

    const back = fake_service();
    const report = await flush_outbox(back.send, back.read_history, storage);
    assert.deepEqual(back.calls, ["history", "send a", "send b"]);
    assert.deepEqual(report.sent.map((e) => e.id), ["a", "b"]);
});

test("an answer that refuses (304, 400) drops the entry, reported, and the rest still go", async () => {
    const storage = memory_storage();
    write_outbox([make("a", 1, "t1"), make("b", 2, "t2")], storage);
    const refusing = {
        send: async (e) => (e.id === "a" ? { ok: false, status: 304, message: "The completion could not be saved." } : { ok: true, value: e }),
        read_history: async () => ({ ok: true, value: [] }),
    };
    const report = await flush_outbox(refusing.send, refusing.read_history, storage);
    assert.deepEqual([report.refused.map((e) => e.id), report.sent.map((e) => e.id), report.left], [["a"], ["b"], 0]);
});

test("two flushes at once send each entry once", async () => {
    const storage = memory_storage();
    write_outbox([make("a", 1, "t1"), make("b", 2, "t2")], storage);
    const service = fake_service();
    const slow = async (e) => {
        await new Promise((done) => setTimeout(done, 5));
        return service.send(e);
    };
    await Promise.all([flush_outbox(slow, service.read_history, storage), flush_outbox(slow, service.read_history, storage)]);
    assert.deepEqual(service.history.map((h) => h.time), ["t1", "t2"]);
});

test("a stored list that is not one reads as empty; entries of the wrong shape are dropped", () => {
    const storage = memory_storage();
    storage.setItem("tally.outbox", "not json");
    assert.deepEqual(read_outbox(storage), []);
    storage.setItem("tally.outbox", JSON.stringify([make("a", 1, "t1"), { id: "b", uid: "1" }, null]));
    assert.deepEqual(read_outbox(storage).map((e) => e.id), ["a"]);
});

test("a flush sends only its owner's entries; the others wait, untouched, in their order", async () => {
    const storage = memory_storage();
    const by = (uid, id, tid) => waiting_entry(uid, tid, `t${tid}`, 5, id, { key: `key-${id}`, by: uid === 1 ? "alice" : "bob" });
    write_outbox([by(1, "a", 1), by(2, "b", 2), by(1, "c", 3), by(2, "d", 4)], storage);
    const service = fake_service();
    const report = await flush_outbox(service.send, service.read_history, storage, { owner: 2, exact: true });
    assert.deepEqual(service.calls, ["send b", "send d"]);
    assert.deepEqual([report.sent.map((e) => e.id), report.left], [["b", "d"], 0]);
    assert.deepEqual(read_outbox(storage).map((e) => [e.id, e.tried, e.key, e.by]), [["a", false, "key-a", "alice"], ["c", false, "key-c", "alice"]]);
    assert.deepEqual(split_by_owner(read_outbox(storage), 2).others.map((e) => e.id), ["a", "c"]);
    // a flush of nobody's sends nothing
    const nobody = await flush_outbox(service.send, service.read_history, storage, { owner: 3, exact: true });
    assert.deepEqual([nobody.sent, nobody.left, service.calls.length], [[], 0, 2]);
});

test("with keys honoured, a tried entry goes again as it was, without reading the history", async () => {
    const storage = memory_storage();
    write_outbox([{ ...waiting_entry(1, 1, "t1", 5, "a", { key: "k-a" }), tried: true }, { ...make("b", 2, "t2"), tried: true }], storage);
    const keys = [];
    const service = fake_service();
    const send = (e) => { keys.push(e.key); return service.send(e); };
    await flush_outbox(send, service.read_history, storage, { owner: 1, exact: true });
    // the entry kept from before keys were made has none: it is looked for first
    assert.deepEqual(service.calls, ["history", "send a", "send b"]);
    assert.deepEqual(keys, ["k-a", undefined]);
});

test("an entry's key and whose it is are kept; a key that is not a text drops the entry", () => {
    const storage = memory_storage();
    const entry = waiting_entry(1, 4, "t", 5, "a", { key: "k", by: "alice" });
    storage.setItem("tally.outbox", JSON.stringify([entry, { ...entry, id: "b", key: 7 }, { ...entry, id: "c", by: null }]));
    assert.deepEqual(read_outbox(storage), [entry]);
});
