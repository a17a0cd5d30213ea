// Today: the tasks that are due or overdue and this person's to do (anyone's, and those of one
// person's or a rotation's that are theirs now), most overdue first, each with its points, how late it
// is, when it was last done, whose turn it is and whether a completion of it waits for approval, and a
// Complete button; then, for an admin, the completions that wait for approval, and for a member their
// own. When nothing is due it says what this person can do instead.

import { counted } from "../counted.js";
import { by_id, el, replace_keeping_focus } from "../dom.js";
import { for_user, other_tasks, today_list } from "../due.js";
import { last_done_by_task } from "../ledger.js";
import { is_reward } from "../rewards.js";
import { is_admin, manages } from "../session.js";
import { ask_admin_words, last_done_words, name_of } from "../texts.js";
import { parts_changed } from "./changed.js";
import { name_shown, show_items } from "./list_parts.js";
import { approval_lines } from "./approvals.js";
import { complete_button } from "./complete_button.js";
import { assignments_of } from "../household.js";

/** @typedef {import("../state.js").State} State */

/**
 * What Today says when it lists nothing.
 * @param {State} state
 * @param {boolean} others  whether other tasks are there to do
 */
function empty_words(state, others) {
    const { t } = state.words;
    if (!state.tasks.some((task) => !is_reward(task))) {
        if (is_admin(state.user)) return t(state.sessions === true ? "today.no_tasks_manage" : "today.no_tasks_admin");
        return `${t("today.no_tasks")} ${ask_admin_words(state, "tasks")}`;
    }
    return others ? t("today.empty_others") : t("today.empty");
}

/** @param {import("./all.js").PageContext} page */
export function today_view({ actions }) {
    const list = by_id("today-list");
    const empty = by_id("today-empty");
    const date = by_id("today-date");
    const approvals = by_id("today-approvals");
    const approvals_title = by_id("today-approvals-title");
    const approvals_list = by_id("today-approvals-list");
    const changed = parts_changed(["user", "words", "tasks", "history", "waiting", "schedules", "people", "admins", "pressed", "settings",
        "approvals", "manage"]);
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
            // a task of one person's, or a rotation's, is on the Today of whose it is now; anyone's on everyone's
            const lines = for_user(today_list(state.tasks, standing, state.schedules, now, assignments_of(state.settings)), user.uid);
            const waiting_for = new Set(state.approvals.filter((a) => a.uid === user.uid && a.state === "waiting").map((a) => a.tid));
            date.textContent = words.date_text(now, { weekday: "long", day: "numeric", month: "long" });
            const items = lines.map((line) => {
                const overdue = line.state === "overdue";
                const turn = line.turn === null ? null
                    : line.turn === user.uid ? t("today.your_turn") : t("today.turn", { name: name_of(state, line.turn) });
                return el("li", { class: overdue ? "due overdue" : "due", dataset: { tid: line.task.tid, state: line.state } },
                    el("span", { class: "due-name" }, name_shown(words, line.task)),
                    el("span", { class: "due-info" },
                        el("span", { class: "due-points" }, words.signed(line.task.points)),
                        " · ",
                        el("span", { class: "due-state" }, overdue ? t("today.overdue", { count: line.late }) : t("today.due"))),
                    el("span", { class: "due-last" }, last_done_words(state, last.get(line.task.tid), now)),
                    turn && el("span", { class: "due-turn" }, turn),
                    waiting_for.has(line.task.tid) && el("span", { class: "due-waits" }, t("approvals.waits")),
                    complete_button(state, actions, line.task));
            });
            show_items(list, empty, items, empty_words(state, other_tasks(state.tasks, lines).length > 0));

            // an admin's queue of what waits for approval; a member's own that wait or were rejected
            const queue = manages(state);
            const waiting = approval_lines(state, actions, "today", queue);
            approvals.hidden = waiting.length === 0;
            approvals_title.textContent = t(queue ? "approvals.queue" : "approvals.own", { count: waiting.length });
            replace_keeping_focus(approvals_list, waiting);
        },
    };
}
