// The task catalogue: every task that is no reward, with its points, when it was last done and its
// rhythm, and a Complete button each; Refresh asks the service again.

import { counted } from "../counted.js";
import { by_id, el, replace_keeping_focus } from "../dom.js";
import { due_state } from "../due.js";
import { last_done_by_task } from "../ledger.js";
import { is_reward } from "../rewards.js";
import { entry_time, last_done_words, points_text, rhythm_words } from "../texts.js";
import { parts_changed } from "./changed.js";
import { complete_button } from "./complete_button.js";

/** @param {import("./all.js").PageContext} page */
export function tasks_view({ actions }) {
    const list = by_id("task-list");
    const empty = by_id("task-empty");
    const changed = parts_changed(["user", "words", "tasks", "history", "waiting", "schedules", "people"]);
    by_id("refresh").addEventListener("click", () => actions.refresh());

    return {
        /** @param {import("../state.js").State} state */
        render(state) {
            list.setAttribute("aria-busy", String(state.busy.tasks));
            if (!changed(state)) return;
            if (!state.user) {
                list.replaceChildren();
                return;
            }
            const { words } = state;
            const { standing } = counted(state);
            const last = last_done_by_task(standing);
            const now = Date.now();
            const items = state.tasks.filter((task) => !is_reward(task)).map((task) => {
                const instants = standing.filter((e) => e.tid === task.tid).map(entry_time);
                const rhythm = due_state({ points: task.points, schedule: state.schedules.get(task.tid), instants }, now);
                return el("li", { class: "task", dataset: { tid: task.tid } },
                    el("span", { class: "task-name" }, task.name || el("em", {}, words.t("tasks.unnamed"))),
                    el("span", { class: "task-points" }, points_text(words, task.points)),
                    el("span", { class: "task-last" }, last_done_words(state, last.get(task.tid), now)),
                    el("span", { class: "task-rhythm" }, rhythm_words(words, rhythm)),
                    complete_button(state, actions, task, `complete-${task.tid}`));
            });
            replace_keeping_focus(list, items);
            empty.hidden = items.length > 0;
        },
    };
}
