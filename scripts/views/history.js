// The history: the user's own completions or everyone's, newest first, with the completions that wait
// marked, a pair of an entry and its reversal shown as one struck-through line, Undo where the user
// may take one back, and the download of the whole history as CSV.

import { counted } from "../counted.js";
import { by_id, by_id_of, el, replace_keeping_focus } from "../dom.js";
import { newest_first } from "../ledger.js";
import { entry_ref, undoable } from "../reversals.js";
import { entry_time, name_of, task_name, time_text } from "../texts.js";
import { parts_changed } from "./changed.js";

/** @typedef {import("../state.js").State} State */

/** @param {import("./all.js").PageContext} page */
export function history_view({ actions }) {
    const list = by_id("history-list");
    const empty = by_id("history-empty");
    const title = by_id("history-title");
    const export_button = by_id_of("export", HTMLButtonElement);
    const changed = parts_changed(["user", "words", "history", "waiting", "scope", "tasks", "people"]);
    /** @type {HTMLInputElement[]} */
    const radios = [...document.querySelectorAll('input[name="scope"]')].filter((node) => node instanceof HTMLInputElement);
    for (const radio of radios) {
        radio.addEventListener("change", () => actions.set_scope(/** @type {State["scope"]} */ (radio.value)));
    }
    export_button.addEventListener("click", async () => {
        export_button.disabled = true;
        try {
            await actions.export_csv();
        } finally {
            export_button.disabled = false;
        }
    });

    /**
     * @param {HTMLButtonElement} button
     * @param {ReturnType<typeof entry_ref>} ref
     * @param {string} label
     */
    async function undo(button, ref, label) {
        button.disabled = true;
        try {
            await actions.undo(ref, label);
        } finally {
            if (button.isConnected) button.disabled = false;
        }
    }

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
            const offered = undoable(state.history, roles.slice(0, state.history.length), user.uid, now, entry_time);
            // a reversal is shown on the line of the entry it takes back, which is struck through
            const lines = all
                .map((entry, index) => ({ ...entry, index }))
                .filter((line) => roles[line.index].role !== "reversal" && (!mine || line.uid === user.uid));
            const items = newest_first(lines).map((line) => {
                const role = roles[line.index];
                const undone = role.role === "reversed";
                const meta = el("span", { class: "entry-meta" },
                    el("span", { class: "entry-user" }, name_of(state, line.uid)),
                    " · ",
                    el("time", { class: "entry-time", datetime: line.time }, time_text(words, line.time)));
                if (line.waiting) meta.append(" · ", el("span", { class: "entry-waiting" }, words.t("history.waiting")));
                if (undone && role.partner !== undefined) {
                    const reversal = all[role.partner];
                    meta.append(" · ", el("span", { class: "entry-undone" }, words.t("history.taken_back", { time: time_text(words, reversal.time) })));
                }
                let action = null;
                if (offered.has(line.index)) {
                    const ref = entry_ref(state.history, line.index);
                    const label = task_name(state, line.tid);
                    const button = el("button", {
                        type: "button",
                        class: "button quiet small entry-undo",
                        "aria-label": words.t("history.undo_label", { task: label, points: words.signed(line.pointsGained) }),
                        dataset: { key: `undo-${line.index}` },
                    }, words.t("status.undo"));
                    button.addEventListener("click", () => undo(button, ref, label));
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
            });
            replace_keeping_focus(list, items, title);
            empty.textContent = mine ? words.t("history.empty_mine") : words.t("history.empty_all");
            empty.hidden = items.length > 0;
        },
    };
}
