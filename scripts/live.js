// The page kept live: with sessions, the service tells each open page what changed (GET /events), and
// the page reads afresh what it names, so that a change made on another device, or by tally-admin,
// shows without a reload and without asking on a timer. Each time the stream (re)connects, the page
// reads everything afresh (what changed while it was away) and sends what waits. A stream the browser
// gave up on (an answer that is not the stream) is asked about: a session that is over takes the page
// to the login form; otherwise the page connects again after a pause that grows to half a minute. A
// page out of sight closes its stream, and opens it again when it is back in sight.
// A service without sessions has no stream: the page then keeps to its Refresh and its retries.

import { read_outbox, split_by_owner } from "./outbox.js";

// the pause before connecting again after the browser gave up, doubled each time up to the last
const reconnect_ms = [1000, 2000, 4000, 8000, 16000, 30000];

/**
 * @param {import("./state.js").Store} store
 * @param {import("./api.js").Service} service
 * @param {import("./sync.js").Sync} sync
 * @param {() => void} session_ended  what to do when the service says the session is over
 */
export function create_live(store, service, sync, session_ended) {
    /** @type {{ close: () => void } | null} */
    let stream = null;
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let again;
    let failures = 0;
    let waiting_to_connect = false;
    // a page out of sight holds no stream: a browser gives a site only a few connections over HTTP/1.1
    // (six in Chromium), and the service only so many streams a user; it reads everything on its return
    let hidden = false;
    // one more each time the page leaves, so that what a stream of before would do is not done
    let generation = 0;

    /** @type {Map<string, { again: boolean }>} */
    const reading = new Map();

    /**
     * Reads one listing afresh; changes that come while it is under way make one more reading after
     * it, not one each: a burst of completions costs a page two listings.
     * @param {string} kind
     * @param {() => Promise<unknown>} load
     */
    function read_again(kind, load) {
        const under_way = reading.get(kind);
        if (under_way) {
            under_way.again = true;
            return;
        }
        const turn = { again: false };
        reading.set(kind, turn);
        void (async () => {
            try {
                do {
                    turn.again = false;
                    await load();
                } while (turn.again);
            } finally {
                reading.delete(kind);
            }
        })();
    }

    /** @param {Set<import("./api.js").Table>} tables */
    function changed(tables) {
        const { user } = store.get();
        if (!user) return;
        // the service speaks: what waits for it goes now
        if (split_by_owner(read_outbox(), user.uid).own.length > 0) void sync.send_waiting();
        if (tables.has("history")) read_again("history", sync.load_history);
        if (tables.has("tasks")) read_again("tasks", sync.load_tasks);
        // the names and the schedules live in the two files the page reads
        if (tables.has("tasks") || tables.has("users") || tables.has("schedules")) read_again("files", sync.load_files);
        // a role is the users' (the household's listings read it: an admin's has the people too)
        if (tables.has("users")) read_again("user", async () => {
            await sync.load_user();
            await sync.load_household();
        });
        // the tasks' settings and the approvals in the household's listings; a completion that waits for
        // approval, and an approval, name the approvals
        else if (tables.has("tasks") || tables.has("approvals")) read_again("household", sync.load_household);
    }

    async function closed() {
        stream?.close();
        stream = null;
        const turn = generation;
        const asked = await service.get_session();
        // the page left meanwhile: no stream for whoever comes next
        if (turn !== generation) return;
        if (!asked.ok && asked.sessions === true) {
            session_ended();
            return;
        }
        // a service that has no sessions now has no stream either
        if (!asked.ok && asked.sessions === false) return;
        const pause = reconnect_ms[Math.min(failures, reconnect_ms.length - 1)];
        failures += 1;
        clearTimeout(again);
        waiting_to_connect = true;
        again = setTimeout(() => {
            waiting_to_connect = false;
            connect();
        }, pause);
    }

    // Connects once the page knows that the service keeps sessions and someone is logged in; again
    // and again it is the one stream.
    function connect() {
        const { sessions, user } = store.get();
        if (stream !== null || hidden || sessions !== true || !user || typeof EventSource !== "function") return;
        stream = service.events({
            open() {
                failures = 0;
                void sync.refresh();
            },
            change: changed,
            closed: () => void closed(),
        });
    }

    // The page may learn only later that the service keeps sessions (it opened while the service was
    // away): the stream starts then, unless a pause before connecting again is under way.
    store.subscribe((state) => {
        if (stream === null && !waiting_to_connect && state.sessions === true && state.user) connect();
    });

    function disconnect() {
        generation += 1;
        clearTimeout(again);
        waiting_to_connect = false;
        stream?.close();
        stream = null;
        failures = 0;
    }

    /**
     * The page went out of sight (another tab, a phone's screen off) or came back.
     * @param {boolean} out_of_sight
     */
    function seen(out_of_sight) {
        hidden = out_of_sight;
        if (!hidden) {
            connect();
            return;
        }
        generation += 1;
        clearTimeout(again);
        waiting_to_connect = false;
        stream?.close();
        stream = null;
    }

    return { connect, disconnect, seen };
}

/** @typedef {ReturnType<typeof create_live>} Live */
