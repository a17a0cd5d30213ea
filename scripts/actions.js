// What the page can be asked to do, in one object that the views are given: each action changes the
// state through the store, and speaks to the service through api.js. The views only show and ask.

import { service as make_service } from "./api.js";
import { create_access } from "./access.js";
import { create_live } from "./live.js";
import { day_key } from "./calendar.js";
import { history_csv, history_lines } from "./csv.js";
import { download } from "./dom.js";
import { languages, remember_language, words_in } from "./i18n.js";
import { parse_points, task_label } from "./ledger.js";
import { pair_reversals } from "./reversals.js";
import { create_managing } from "./managing.js";
import { create_recording } from "./recording.js";
import { create_sync } from "./sync.js";
import { name_of, naming_tasks, points_text } from "./texts.js";

/** @typedef {import("./state.js").State} State */

/**
 * @param {import("./state.js").Store} store
 */
export function create_actions(store) {
    const words = () => store.get().words;
    /** @type {(text: string, tone?: "info" | "success" | "error") => void} */
    const status = (text, tone = "info") => store.dispatch({ type: "status", text, tone });
    const service = make_service({ words, session_ended: () => access.session_ended() });
    const sync = create_sync(store, service);
    const live = create_live(store, service, sync, () => access.session_ended());
    const access = create_access(store, service, sync, live);
    const recording = create_recording(store, service, sync);
    const managing = create_managing(store, service, sync);

    /**
     * A language of the page's tables; `remember` keeps it for the next visit (false when another
     * tab chose it and remembered it already).
     * @param {string} code
     * @param {boolean} [remember]
     */
    function choose_language(code, remember = true) {
        if (!(code in languages)) return;
        if (remember) remember_language(code);
        store.dispatch({ type: "language", words: words_in(code) });
    }

    /**
     * A task from the add form: the name as typed, the points as text. Resolves to { ok: true } once
     * it is stored, or { ok: false, field } once the status line has said why (field: the input that
     * is wrong, if it is one of them).
     * @param {string} typed_name
     * @param {string} typed_points
     * @returns {Promise<{ ok: boolean, field?: "name" | "points" }>}
     */
    async function add_task(typed_name, typed_points) {
        const name = typed_name.trim();
        if (name === "") {
            status(words().t("add.need_name"), "error");
            return { ok: false, field: "name" };
        }
        const points = parse_points(typed_points, words().t);
        if (!points.ok) {
            status(points.message, "error");
            return { ok: false, field: "points" };
        }
        const result = await service.add_task(name, points.value);
        if (!result.ok) {
            status(result.message, "error");
            return { ok: false };
        }
        status(words().t("add.added", { task: name, points: points_text(words(), points.value) }), "success");
        // the catalogue as the service has it now, with the new task's tid
        void sync.load_tasks();
        return { ok: true };
    }

    // The history as a CSV file, made here from a fresh listing: all of it or nothing.
    async function export_csv() {
        const fresh = await sync.load_history();
        const state = store.get();
        if (!state.user) return;
        if (!fresh.ok) {
            status(fresh.unanswered ? words().t("export.offline") : words().t("export.partial"), "error");
            return;
        }
        const roles = pair_reversals(fresh.value);
        // the names as tally-admin export-history writes them, so that both give the same file
        const text = history_csv(fresh.value, roles, (uid) => name_of(state, uid), (tid) => task_label(tid, naming_tasks(state, tid)));
        download(text, `tally-history-${day_key(Date.now())}.csv`, "text/csv;charset=utf-8");
        status(words().t("export.done", { count: history_lines(roles) }), "success");
    }

    return {
        ...access,
        ...recording,
        ...managing,
        refresh: sync.refresh,
        /** @param {boolean} out_of_sight */
        page_seen: (out_of_sight) => live.seen(out_of_sight),
        waiting_changed: sync.waiting_changed,
        add_task,
        export_csv,
        choose_language,
        /** @param {State["scope"]} scope */
        set_scope: (scope) => store.dispatch({ type: "scope", scope }),
        /** @param {State["period"]} period */
        set_period: (period) => store.dispatch({ type: "period", period }),
        toggle_chart_table: () => store.dispatch({ type: "chart_table" }),
        /** @param {import("./state.js").Tab} tab */
        show_tab: (tab) => store.dispatch({ type: "tab", tab }),
        show_more_history: () => store.dispatch({ type: "more_history" }),
        /** @param {boolean} open */
        open_others: (open) => store.dispatch({ type: "others_open", open }),
        clear_status: () => status(""),
    };
}

/** @typedef {ReturnType<typeof create_actions>} Actions */
