// Today: the tasks that are due or overdue, most overdue first, each with its points, how late it is,
// when it was last done and whose turn it is, and a Complete button. When nothing is due it says what
// this person can do instead.

import { counted } from "../counted.js";
import { by_id, el, replace_keeping_focus } from "../dom.js";
import { other_tasks, today_list } from "../due.js";
import { last_done_by_task } from "../ledger.js";
import { is_reward } from "../rewards.js";
import { is_admin } from "../session.js";
import { ask_admin_words, last_done_words, name_of } from "../texts.js";
import { parts_changed } from "./changed.js";
import { complete_button } from "./complete_button.js";

/** @typedef {import("../state.js").State} State */

/**
 * What Today says when it lists nothing.
 * @param {State} state
 * @param {boolean} others  whether other tasks are there to do
 */
function empty_words(state, others) {
    const { t } = state.words;
    if (!state.tasks.some((task) => !is_reward(task))) {
        return is_admin(state.user) ? t("today.no_tasks_admin") : `${t("today.no_tasks")} ${ask_admin_words(state, "tasks")}`;
    }
    return others ? t("today.empty_others") : t("today.empty");
}

/** @param {import("./all.js").PageContext} page */
export function today_view({ actions }) {
    const list = by_id("today-list");
    const empty = by_id("today-empty");
    const date = by_id("today-date");
    const changed = parts_changed(["user", "words", "tasks", "history", "waiting", "schedules", "people", "admins", "pressed"]);
    by_id("refresh").addEventListener("click", () => actions.refresh());

    return {
        /** @param {State} state */
        render(state) {
            if (!changed(state)) return;
            const { user, words } = state;
            if (!user) {
                list.replaceChildren();
                return;
            }
            const { t } = words;
            const { standing } = counted(state);
            const now = Date.now();
            const last = last_done_by_task(standing);
            const lines = today_list(state.tasks, standing, state.schedules, now);
            date.textContent = words.date_text(now, { weekday: "long", day: "numeric", month: "long" });
            const items = lines.map((line) => {
                const overdue = line.state === "overdue";
                const turn = line.turn === null ? null
                    : line.turn === user.uid ? t("today.your_turn") : t("today.turn", { name: name_of(state, line.turn) });
                return el("li", { class: overdue ? "due overdue" : "due", dataset: { tid: line.task.tid, state: line.state } },
                    el("span", { class: "due-name" }, line.task.name || el("em", {}, t("tasks.unnamed"))),
                    el("span", { class: "due-info" },
                        el("span", { class: "due-points" }, words.signed(line.task.points)),
                        " · ",
                        el("span", { class: "due-state" }, overdue ? t("today.overdue", { count: line.late }) : t("today.due"))),
                    el("span", { class: "due-last" }, last_done_words(state, last.get(line.task.tid), now)),
                    turn && el("span", { class: "due-turn" }, turn),
                    complete_button(state, actions, line.task));
            });
            replace_keeping_focus(list, items);
            empty.textContent = empty_words(state, other_tasks(state.tasks, lines).length > 0);
            empty.hidden = items.length > 0;
        },
    };
}
