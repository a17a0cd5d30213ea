// The other tasks: every task that Today does not list (not due yet, or without a rhythm) and that is
// no reward, with its points, when it was last done and its rhythm, and a Complete button each; folded
// until asked for, so that Today keeps the first screen.

import { counted } from "../counted.js";
import { by_id, by_id_of, el, replace_keeping_focus } from "../dom.js";
import { due_state, for_user, other_tasks, today_list } from "../due.js";
import { assignments_of } from "../household.js";
import { last_done_by_task } from "../ledger.js";
import { entry_time, last_done_words, points_text, rhythm_words } from "../texts.js";
import { parts_changed } from "./changed.js";
import { complete_button } from "./complete_button.js";
import { name_shown } from "./list_parts.js";

/** @param {import("./all.js").PageContext} page */
export function tasks_view({ store, actions }) {
    const card = by_id("tasks-card");
    const list = by_id("task-list");
    const count = by_id("others-count");
    const toggle = by_id_of("others-toggle", HTMLButtonElement);
    const changed = parts_changed(["user", "words", "tasks", "history", "waiting", "schedules", "people", "pressed", "others_open",
        "settings"]);
    toggle.addEventListener("click", () => actions.open_others(!store.get().others_open));

    return {
        /** @param {import("../state.js").State} state */
        render(state) {
            list.setAttribute("aria-busy", String(state.busy.tasks));
            if (!changed(state)) return;
            if (!state.user) {
                list.replaceChildren();
                card.hidden = true;
                return;
            }
            const { words } = state;
            const { standing } = counted(state);
            const last = last_done_by_task(standing);
            const now = Date.now();
            // what is due but someone else's now is among the others, for whoever likes to do it
            const mine = for_user(today_list(state.tasks, standing, state.schedules, now, assignments_of(state.settings)), state.user.uid);
            const others = other_tasks(state.tasks, mine);
            const items = others.map((task) => {
                const instants = standing.filter((e) => e.tid === task.tid).map(entry_time);
                const rhythm = due_state({ points: task.points, schedule: state.schedules.get(task.tid), instants }, now);
                return el("li", { class: "task", dataset: { tid: task.tid } },
                    el("span", { class: "task-name" }, name_shown(words, task)),
                    el("span", { class: "task-points" }, points_text(words, task.points)),
                    el("span", { class: "task-last" }, last_done_words(state, last.get(task.tid), now)),
                    el("span", { class: "task-rhythm" }, rhythm_words(words, rhythm)),
                    complete_button(state, actions, task));
            });
            replace_keeping_focus(list, items, toggle);
            card.hidden = items.length === 0;
            count.textContent = words.number(items.length);
            list.hidden = !state.others_open;
            toggle.setAttribute("aria-expanded", String(state.others_open));
            toggle.textContent = state.others_open ? words.t("tasks.hide") : words.t("tasks.show");
        },
    };
}
