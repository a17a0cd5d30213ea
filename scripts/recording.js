// Recording completions and redemptions (also while the service cannot be reached), and taking them
// back. A completion joins the completions that wait (so it goes out after any made before it), with
// the time of the click, the key that makes a resend of it harmless (keys.js) and the name of who
// tapped it, and is sent at once when the service can be reached. Taking back needs the service's
// word that the entry still stands, so an undo never waits. One tap is one completion: the button
// stays pressed in the state (and so disabled, whatever is rebuilt) from the tap until the answer, and
// a second call for a pressed button does nothing.

import { new_key } from "./keys.js";
import { update_outbox, read_outbox, waiting_entry } from "./outbox.js";
import { check_undo, entry_ref, find_entry, reversal_of } from "./reversals.js";
import { affordable, balance_of } from "./rewards.js";
import { counted } from "./counted.js";
import { manages } from "./session.js";
import { label_of } from "./texts.js";
import { time_value } from "./times.js";

/** @typedef {import("./api.js").Task} Task */
/** @typedef {ReturnType<typeof entry_ref>} EntryRef */

const refusals = {
    "taken back": "undo.taken_back",
    gone: "undo.gone",
    "later one": "undo.later_one",
    "not offered": "undo.not_offered",
};

/** @param {{ time: string }} entry */
const entry_time = (entry) => time_value(entry.time);

/**
 * @param {import("./state.js").Store} store
 * @param {import("./api.js").Service} service
 * @param {import("./sync.js").Sync} sync
 */
export function create_recording(store, service, sync) {
    const words = () => store.get().words;
    /** @type {(text: string, tone?: "info" | "success" | "error", undo?: (() => void) | null) => void} */
    const status = (text, tone = "info", undo = null) => store.dispatch({ type: "status", text, tone, undo });
    let next_id = 0;
    // one undo at a time: each reads the history afresh before it records anything
    let undoing = false;

    function new_id() {
        next_id += 1;
        return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}-${next_id}`;
    }

    /**
     * Runs an action for a button unless one is under way for it already, with the button pressed
     * meanwhile.
     * @param {string} key
     * @param {() => Promise<void>} body
     */
    async function pressing(key, body) {
        if (store.get().pressed.includes(key)) return;
        store.dispatch({ type: "press", key });
        try {
            await body();
        } finally {
            store.dispatch({ type: "release", key });
        }
    }

    /**
     * @param {Task} task
     * @param {string} done_words  the status line's words once it is stored
     */
    async function record(task, done_words) {
        const user = store.get().user;
        if (!user) return;
        const entry = waiting_entry(user.uid, task.tid, new Date().toISOString(), task.points, new_id(), { key: new_key(), by: user.name });
        update_outbox((list) => [...list, entry]);
        sync.waiting_changed();
        const label = label_of(words(), task);
        const undo_it = () => take_back_recorded(entry, label);
        const waits = () => read_outbox().some((e) => e.id === entry.id && !e.tried);
        // navigator.onLine is not asked: a browser without a network can still reach a service on its own
        // machine, and one that says it is online may not reach the service; the attempt tells
        let report = await sync.send_waiting(new Set([entry.id]));
        // a sending that was under way when the entry joined may have ended before reaching it
        if (report && waits()) report = await sync.send_waiting(new Set([entry.id]));
        const sent = report && [...report.sent, ...report.stored].some((e) => e.id === entry.id);
        const refused = report && report.refused.find((e) => e.id === entry.id);
        // kept apart until an admin approves it: nothing of it is in the history to take back
        const waits_for_approval = report && report.sent.some((e) => e.id === entry.id && e.waits);
        if (refused) status(refused.message, "error");
        else if (waits_for_approval) status(words().t("status.waits", { task: label }), "info");
        else if (sent) status(words().t(done_words, { task: label, points: words().signed(task.points) }), "success", undo_it);
        else {
            status(words().t("outbox.queued", { task: label }), "info", undo_it);
            sync.waiting_changed();
            sync.keep_trying();
        }
    }

    /** @param {Task} task */
    const complete = (task) => pressing(complete_key(task.tid), () => record(task, "status.recorded"));

    /** @param {Task} reward */
    function redeem(reward) {
        return pressing(redeem_key(reward.tid), async () => {
            const { user } = store.get();
            if (!user) return;
            const { balance } = balance_of(user.uid, counted(store.get()).standing);
            if (!affordable(reward, balance).ok) {
                status(words().t("shelf.refused", { reward: label_of(words(), reward) }), "error");
                return;
            }
            await record(reward, "status.redeemed");
        });
    }

    /**
     * The Undo of the status line: a completion that still waits is just dropped; a stored one is taken
     * back like any other.
     * @param {ReturnType<typeof waiting_entry>} entry
     * @param {string} label
     */
    async function take_back_recorded(entry, label) {
        const still = read_outbox().some((e) => e.id === entry.id && !e.tried);
        if (still) {
            update_outbox((list) => list.filter((e) => e.id !== entry.id));
            sync.waiting_changed();
            status(words().t("status.dropped", { task: label }), "success");
            return;
        }
        await sync.send_waiting();
        const history = store.get().history;
        const index = history.findLastIndex((h) => h.uid === entry.uid && h.tid === entry.tid && h.time === entry.time &&
            h.pointsGained === entry.pointsGained);
        if (index < 0) {
            status(words().t("undo.gone"), "error");
            return;
        }
        await undo(entry_ref(history, index), label);
    }

    /**
     * Taking a completion back: the history is read afresh first, and the entry must still stand there
     * and still be the one a reversal pairs with, so a tab that shows an old listing cannot take back
     * what another tab already has. The reversal is then recorded like any completion, but never waits.
     * @param {EntryRef} ref
     * @param {string} label
     */
    async function undo(ref, label) {
        if (undoing) return;
        undoing = true;
        // made at the click, like a completion's
        const key = new_key();
        const who = store.get().user?.uid;
        store.dispatch({ type: "press", key: undo_key(ref) });
        try {
            const fresh = await sync.load_history();
            const user = store.get().user;
            // logged out, or in as someone else, meanwhile; an admin takes back anyone's
            if (!user || user.uid !== who || (user.uid !== ref.uid && !manages(store.get()))) return;
            if (!fresh.ok) {
                if (fresh.unanswered) status(words().t("undo.offline"), "error");
                else if (fresh.value) status(words().t("undo.partial"), "error");
                else status(fresh.message, "error");
                return;
            }
            const now = Date.now();
            const verdict = check_undo(fresh.value, ref, manages(store.get()) ? null : user.uid, now, entry_time);
            if (!verdict.ok) {
                status(words().t(refusals[/** @type {keyof typeof refusals} */ (verdict.why)]), "error");
                return;
            }
            const reversal = reversal_of(fresh.value[find_entry(fresh.value, ref)], now);
            const result = await service.complete_task(reversal.uid, reversal.tid, reversal.time, reversal.pointsGained,
                store.get().sessions === true ? key : undefined);
            if (!result.ok) {
                status(words().t("undo.failed", { why: result.message }), "error");
                return;
            }
            const listed_now = await sync.load_history();
            if (listed_now.ok) status(words().t("status.took_back", { task: label, points: words().signed(reversal.pointsGained) }), "success");
        } finally {
            undoing = false;
            store.dispatch({ type: "release", key: undo_key(ref) });
        }
    }

    return { complete, redeem, undo };
}

// The keys of the buttons that an action presses, as the views name them.
/** @param {number} tid */
export const complete_key = (tid) => `complete-${tid}`;
/** @param {number} tid */
export const redeem_key = (tid) => `redeem-${tid}`;
/** @param {EntryRef} ref */
export const undo_key = (ref) => `undo-${ref.uid}-${ref.tid}-${ref.time}-${ref.pointsGained}-${ref.occurrence}`;
