// The history: the user's own completions or everyone's, newest first, under a heading for each day
// ("Today", "Yesterday", ...), the first rows at first and more on request, with the completions that
// wait marked, a pair of an entry and its reversal shown as one struck-through line, Undo where the
// user may take one back (their own; with sessions an admin anyone's), and the download of the whole history as CSV.

import { counted } from "../counted.js";
import { day_key } from "../calendar.js";
import { by_id, by_id_of, el, replace_keeping_focus } from "../dom.js";
import { newest_first } from "../ledger.js";
import { undo_key } from "../recording.js";
import { entry_ref, undoable } from "../reversals.js";
import { manages } from "../session.js";
import { day_heading, entry_time, name_of, task_name, time_in_day, time_text } from "../texts.js";
import { parts_changed } from "./changed.js";

/** @typedef {import("../state.js").State} State */

/** @param {import("./all.js").PageContext} page */
export function history_view({ actions }) {
    const list = by_id("history-list");
    const empty = by_id("history-empty");
    const title = by_id("history-title");
    const more = by_id_of("history-more", HTMLButtonElement);
    const export_button = by_id_of("export", HTMLButtonElement);
    const changed = parts_changed(["user", "words", "history", "waiting", "scope", "tasks", "people", "pressed", "history_limit"]);
    /** @type {HTMLInputElement[]} */
    const radios = [...document.querySelectorAll('input[name="scope"]')].filter((node) => node instanceof HTMLInputElement);
    for (const radio of radios) {
        radio.addEventListener("change", () => actions.set_scope(/** @type {State["scope"]} */ (radio.value)));
    }
    more.addEventListener("click", () => actions.show_more_history());
    export_button.addEventListener("click", async () => {
        export_button.disabled = true;
        try {
            await actions.export_csv();
        } finally {
            export_button.disabled = false;
        }
    });

    return {
        /** @param {State} state */
        render(state) {
            for (const radio of radios) radio.checked = radio.value === state.scope;
            // the listing's state is said once the page has asked for one
            if (state.turns.history > 0) list.setAttribute("aria-busy", String(state.busy.history));
            if (!changed(state)) return;
            const { user, words } = state;
            if (!user) {
                list.replaceChildren();
                return;
            }
            const mine = state.scope === "mine";
            const { all, roles } = counted(state);
            const now = Date.now();
            const offered = undoable(state.history, roles.slice(0, state.history.length), manages(state) ? null : user.uid, now, entry_time);
            // a reversal is shown on the line of the entry it takes back, which is struck through
            const lines = newest_first(all
                .map((entry, index) => ({ ...entry, index }))
                .filter((line) => roles[line.index].role !== "reversal" && (!mine || line.uid === user.uid)));
            const shown = lines.slice(0, state.history_limit);

            /** @type {HTMLElement[]} */
            const days = [];
            /** @type {HTMLElement | null} */
            let day_list = null;
            let day = "";
            for (const line of shown) {
                const at = entry_time(line);
                const key = Number.isNaN(at) ? "undated" : day_key(at);
                if (key !== day || day_list === null) {
                    day = key;
                    day_list = el("ol", { class: "day-entries" });
                    const heading = key === "undated" ? words.t("history.undated") : day_heading(words, at, now);
                    days.push(el("section", { class: "day", dataset: { day: key } }, el("h3", { class: "day-head" }, heading), day_list));
                }
                day_list.append(history_line(state, line, roles, all, offered.has(line.index)));
            }
            replace_keeping_focus(list, days, title);
            empty.textContent = mine ? words.t("history.empty_mine") : words.t("history.empty_all");
            empty.hidden = shown.length > 0;
            more.hidden = lines.length <= shown.length;
            more.textContent = words.t("history.more", { count: lines.length - shown.length });
        },
    };

    /**
     * @param {State} state
     * @param {import("../counted.js").Counted & { index: number }} line
     * @param {ReturnType<typeof counted>["roles"]} roles
     * @param {import("../counted.js").Counted[]} all
     * @param {boolean} undo_offered
     */
    function history_line(state, line, roles, all, undo_offered) {
        const { words } = state;
        const role = roles[line.index];
        const undone = role.role === "reversed";
        const when = time_in_day(words, line.time);
        const meta = el("span", { class: "entry-meta" },
            el("span", { class: "entry-user" }, name_of(state, line.uid)),
            when === "" ? null : " · ",
            when === "" ? null : el("time", { class: "entry-time", datetime: line.time }, when));
        if (line.waiting) meta.append(" · ", el("span", { class: "entry-waiting" }, words.t("history.waiting")));
        if (undone && role.partner !== undefined) {
            const reversal = all[role.partner];
            meta.append(" · ", el("span", { class: "entry-undone" }, words.t("history.taken_back", { time: time_text(words, reversal.time) })));
        }
        let action = null;
        if (undo_offered) {
            const ref = entry_ref(state.history, line.index);
            const label = task_name(state, line.tid);
            const key = undo_key(ref);
            const button = el("button", {
                type: "button",
                class: "button quiet small entry-undo",
                "aria-label": words.t("history.undo_label", { task: label, points: words.signed(line.pointsGained) }),
                disabled: state.pressed.includes(key),
                dataset: { key },
            }, words.t("status.undo"));
            button.addEventListener("click", () => {
                button.disabled = true;
                void actions.undo(ref, label);
            });
            action = button;
        }
        return el("li", {
            class: ["entry", undone && "reversed", action && "undoable", line.waiting && "waiting"].filter(Boolean).join(" "),
            dataset: { uid: line.uid, tid: line.tid },
        },
            el(undone ? "s" : "span", { class: "entry-task" }, task_name(state, line.tid)),
            el(undone ? "s" : "span", { class: "entry-points" }, words.signed(line.pointsGained)),
            meta,
            action);
    }
}
