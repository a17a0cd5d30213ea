// Keeping the page's state in step with the service: the listings (each dropped when a later one was
// asked for meanwhile), the names and schedules files, the completions that wait (the logged-in user's,
// sent in order, one tab at a time, by outbox.js's rule), with sessions what the household set (the
// tasks' settings, the approvals, an admin's people), and asking again while the service is away or
// the user's completions wait. With sessions, live.js asks for the listings when the service says
// that something changed.

import { load_schedules } from "./due.js";
import { flush_outbox, read_outbox, split_by_owner } from "./outbox.js";
import { load_people } from "./people.js";
import { is_admin } from "./session.js";
import { save_snapshot } from "./snapshot.js";

// while completions wait or the service is away, the page asks again this often
const retry_ms = 15000;

/** @typedef {import("./outbox.js").FlushReport} FlushReport */

/**
 * @param {import("./state.js").Store} store
 * @param {import("./api.js").Service} service
 */
export function create_sync(store, service) {
    /** @type {ReturnType<typeof setInterval> | null} */
    let retry = null;
    /** @type {Promise<FlushReport> | null} */
    let sending = null;
    const t = /** @type {import("./i18n.js").Words["t"]} */ ((key, vars) => store.get().words.t(key, vars));

    /** @param {import("./state.js").Listing} kind */
    function next_turn(kind) {
        store.dispatch({ type: "listing", kind });
        return store.get().turns[kind];
    }

    // The waiting completions changed (here or in another tab): the state reads them afresh.
    function waiting_changed() {
        store.dispatch({ type: "waiting", waiting: read_outbox() });
    }

    async function load_tasks() {
        const turn = next_turn("tasks");
        const result = await service.get_tasks();
        store.dispatch({ type: "tasks", turn, result });
        if (result.ok && store.get().tasks === result.value) save_snapshot("tasks", result.value, Date.now());
        return result;
    }

    // Resolves to the listing's outcome, which the caller may act on even when a later listing, started
    // meanwhile, is the one that the page shows.
    async function load_history() {
        const turn = next_turn("history");
        const result = await service.get_history();
        const at = Date.now();
        store.dispatch({ type: "history", turn, result, at, waiting: read_outbox() });
        if (result.ok && store.get().history === result.value) save_snapshot("history", result.value, at);
        return result;
    }

    // The names and schedules never fail: without the names every user is "User <uid>", without the
    // schedules every rhythm is learned. What could not be had keeps what the page shows; what came is
    // kept for a page opened without the service.
    async function load_files() {
        const turn = next_turn("files");
        const [people, schedules] = await Promise.all([load_people(), load_schedules()]);
        store.dispatch({ type: "files", turn, people, schedules });
        const at = Date.now();
        if (people && store.get().people === people.people) {
            save_snapshot("people", [...people.people], at);
            save_snapshot("admins", people.admins, at);
        }
        if (schedules && store.get().schedules === schedules) save_snapshot("schedules", [...schedules], at);
    }

    // With sessions, what the household set: the tasks' settings and the completions that wait for
    // approval, and for an admin the people. What could not be had keeps what the page shows.
    async function load_household() {
        const { sessions, user } = store.get();
        if (sessions !== true || !user) return;
        const turn = next_turn("household");
        const admin = is_admin(user);
        const [settings, approvals, roster] = await Promise.all([
            service.get_task_settings(), service.get_approvals(), admin ? service.get_people() : Promise.resolve(null)]);
        store.dispatch({
            type: "household", turn, settings: settings.ok ? settings.value : null, approvals: approvals.ok ? approvals.value : null,
            roster: roster?.ok ? roster.value : admin ? null : [],
        });
        // what the page shows now is kept for a page opened without the service; a later turn keeps its own
        if (store.get().shown.household !== turn) return;
        const at = Date.now();
        if (settings.ok) save_snapshot("settings", settings.value, at);
        if (approvals.ok) save_snapshot("approvals", approvals.value, at);
    }

    // With sessions, the logged-in user as the service has them now: an admin may have changed the role.
    async function load_user() {
        const { sessions, user } = store.get();
        if (sessions !== true || !user) return;
        const asked = await service.get_session();
        if (asked.ok) store.dispatch({ type: "user", user: asked.value });
    }

    function keep_trying() {
        if (retry !== null) clearInterval(retry);
        retry = null;
        const { user, unreachable } = store.get();
        const own = user ? split_by_owner(read_outbox(), user.uid).own : [];
        if (user && (unreachable || own.length > 0)) retry = setInterval(refresh, retry_ms);
    }

    function stop_trying() {
        if (retry !== null) clearInterval(retry);
        retry = null;
    }

    /**
     * Sends the completions that wait, and says what became of those the user is not told of otherwise
     * (quiet_ids: the ones whose sender says it itself). Resolves to the flush's report.
     * @param {Set<string>} [quiet_ids]
     * @returns {Promise<FlushReport>}
     */
    function send_waiting(quiet_ids = new Set()) {
        // cleared once the sending has ended, never before it was set
        sending ??= flush_and_tell(quiet_ids).finally(() => {
            sending = null;
            waiting_changed();
            keep_trying();
        });
        return sending;
    }

    /**
     * @param {Set<string>} quiet_ids
     * @returns {Promise<FlushReport>}
     */
    async function flush_and_tell(quiet_ids) {
        const { user, sessions } = store.get();
        if (!user) return { sent: [], stored: [], refused: [], left: 0 };
        // the key goes only to a service known to keep sessions: one without them has no use for it
        const report = await flush_outbox(
            (entry) => service.complete_task(entry.uid, entry.tid, entry.time, entry.pointsGained, sessions === true ? entry.key : undefined),
            () => load_history(), undefined, { owner: user.uid, exact: sessions === true });
        if (report.sent.length + report.stored.length + report.refused.length > 0) await Promise.all([load_history(), load_household()]);
        const late = [...report.sent, ...report.stored].filter((entry) => !quiet_ids.has(entry.id));
        const refused = report.refused.filter((entry) => !quiet_ids.has(entry.id));
        if (refused.length > 0) store.dispatch({ type: "status", text: t("outbox.refused", { count: refused.length }), tone: "error" });
        else if (late.length > 0) store.dispatch({ type: "status", text: t("outbox.sent", { count: late.length }), tone: "success" });
        return report;
    }

    async function refresh() {
        // a page opened while the service was away learns now whether it keeps sessions
        if (store.get().sessions === null) {
            const asked = await service.get_session();
            if (asked.ok || asked.sessions !== null) store.dispatch({ type: "sessions", sessions: asked.ok ? true : asked.sessions });
        }
        const [tasks, history] = await Promise.all([load_tasks(), load_history(), load_files(), load_household()]);
        waiting_changed();
        // an ended session is said by the login form
        const failed = [tasks, history].find((result) => !result.ok && !result.unanswered && !result.session_ended);
        if (failed && !failed.ok) store.dispatch({ type: "status", text: failed.message, tone: "error" });
        await send_waiting();
    }

    return { load_tasks, load_history, load_files, load_household, load_user, refresh, send_waiting, keep_trying, stop_trying, waiting_changed };
}

/** @typedef {ReturnType<typeof create_sync>} Sync */
