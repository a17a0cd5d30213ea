// Who uses the page: logging in and out, the page opening on whoever is logged in now (also when it
// comes back from the browser's history), and a session that the service says is over. A login is
// remembered by name on the device, for the login form to offer (recent.js); the stream of changes
// (live.js) runs while someone is logged in. Sessions hook
// in at log_in() and start(), log_out() and leave(), and open_page(); who is logged in is session.js's.

import { read_outbox } from "./outbox.js";
import { end, forget_user, resume, save_user } from "./session.js";
import { remember_login } from "./recent.js";
import { clear_snapshot, kept_admins, kept_approvals, kept_people, kept_schedules, kept_settings, read_snapshot } from "./snapshot.js";

/**
 * @param {import("./state.js").Store} store
 * @param {import("./api.js").Service} service
 * @param {import("./sync.js").Sync} sync
 * @param {import("./live.js").Live} live
 */
export function create_access(store, service, sync, live) {
    const t = /** @type {import("./i18n.js").Words["t"]} */ ((key, vars) => store.get().words.t(key, vars));

    /**
     * The page for a logged-in user: what was listed last (said to be so until the service answers),
     * then the listings afresh.
     * @param {import("./api.js").User} user
     */
    function start(user) {
        save_user(user);
        const snapshot = read_snapshot();
        store.dispatch({
            type: "start", user, tasks: snapshot.tasks?.value ?? [], history: snapshot.history?.value ?? [],
            listed_at: snapshot.history?.at ?? null, waiting: read_outbox(), people: kept_people(snapshot.people),
            admins: kept_admins(snapshot.admins), schedules: kept_schedules(snapshot.schedules),
            settings: kept_settings(snapshot.settings), approvals: kept_approvals(snapshot.approvals),
        });
        sync.refresh();
        live.connect();
    }

    /**
     * Everything of the ledger leaves the page and the device, so that nothing of it shows to whoever
     * comes next: on logging out, and when the service says that the session is over.
     * @param {string} farewell  what the login form says
     */
    function leave(farewell) {
        clear_snapshot();
        sync.stop_trying();
        live.disconnect();
        store.dispatch({ type: "leave", farewell });
    }

    /**
     * Resolves to the login's outcome; on success the page is the user's.
     * @param {string} name
     * @param {string} password
     */
    async function log_in(name, password) {
        const result = await service.login(name, password);
        if (!result.ok) return result;
        store.dispatch({ type: "recent", recent: remember_login(result.value.name) });
        if (store.get().sessions === null) {
            const asked = await service.get_session();
            store.dispatch({ type: "sessions", sessions: asked.ok ? true : asked.sessions });
        }
        start(result.value);
        return result;
    }

    async function log_out() {
        const words = await end(service, store.get().sessions, t);
        leave(words);
    }

    // Opening the page, or coming back to it from the browser's history: whoever is logged in now.
    async function open_page() {
        const current = store.get().user;
        const { sessions, user } = await resume(service, current);
        store.dispatch({ type: "sessions", sessions });
        if (user) {
            if (store.get().user?.uid !== user.uid) start(user);
            else live.connect();
            return;
        }
        if (store.get().user) leave("");
        else store.dispatch({ type: "prompt" });
    }

    // an answer that says the session is over takes the page back to the login form
    function session_ended() {
        if (!store.get().user) return;
        forget_user();
        leave(t("api.session_ended"));
    }

    return { log_in, log_out, open_page, session_ended };
}
