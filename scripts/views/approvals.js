// The completions that wait for an admin's approval, as Today and the Manage view show them: to an
// admin, each with Approve and Reject (which asks for an optional word to its person first); to its
// person, that it waits, or that it was rejected and with what word. A waiting one counts for nothing
// until it is approved.

import { el } from "../dom.js";
import { time_value } from "../times.js";
import { name_of, task_name, when_and_time } from "../texts.js";

/** @typedef {import("../state.js").State} State */
/** @typedef {import("../api.js").Approval} Approval */

/**
 * "Homework · +10 · bob · today at 17:00"
 * @param {State} state
 * @param {Approval} approval
 * @param {boolean} with_name
 */
function described(state, approval, with_name) {
    const { words } = state;
    const at = time_value(approval.time);
    const when = Number.isNaN(at) ? approval.time : when_and_time(words, at);
    return el("span", { class: "approval-info" },
        el("span", { class: "approval-points" }, words.signed(approval.pointsGained)),
        with_name ? ` · ${name_of(state, approval.uid)}` : "",
        ` · ${words.t("approvals.clicked", { when })}`);
}

/**
 * An admin's line of the queue.
 * @param {State} state
 * @param {import("../actions.js").Actions} actions
 * @param {Approval} approval
 * @param {string} where  names the line's controls apart from the same line elsewhere on the page
 */
function queue_line(state, actions, approval, where) {
    const { t } = state.words;
    const task = task_name(state, approval.tid);
    const person = name_of(state, approval.uid);
    const approve_key = `approve-${approval.id}`;
    const reject_key = `reject-${approval.id}`;
    const busy = state.pressed.includes(approve_key) || state.pressed.includes(reject_key);
    const line = el("li", { class: "approval", dataset: { id: approval.id } },
        el("span", { class: "approval-task" }, task),
        described(state, approval, true));
    if (state.manage.rejecting === approval.id) {
        const note_id = `${where}-note-${approval.id}`;
        const note = el("input", { id: note_id, type: "text", maxlength: 200, autocomplete: "off", dataset: { key: `${where}-note-${approval.id}` } });
        const form = el("form", { class: "reject-form", novalidate: true },
            el("label", { for: note_id }, t("approvals.note", { name: person })),
            note,
            el("div", { class: "form-actions" },
                el("button", { type: "submit", class: "button small", disabled: busy, dataset: { key: `${where}-${reject_key}` } },
                    t("approvals.reject")),
                el("button", { type: "button", class: "button quiet small", dataset: { key: `${where}-keep-${approval.id}` } },
                    t("manage.cancel"))));
        form.addEventListener("submit", (event) => {
            event.preventDefault();
            void actions.reject(approval, note.value);
        });
        form.querySelector("button[type=button]")?.addEventListener("click", () => actions.ask_rejection(null));
        line.append(form);
        // a list rebuilt while the word is typed keeps it; the field takes the focus when it opens
        const before = document.getElementById(note_id);
        if (before instanceof HTMLInputElement) note.value = before.value;
        else queueMicrotask(() => note.focus());
        return line;
    }
    const approve = el("button", {
        type: "button", class: "button small primary", disabled: busy, dataset: { key: `${where}-${approve_key}` },
        "aria-label": `${t("approvals.approve")}: ${task}, ${person}`,
    }, t("approvals.approve"));
    approve.addEventListener("click", () => void actions.approve(approval));
    const reject = el("button", {
        type: "button", class: "button small", disabled: busy, dataset: { key: `${where}-ask-${approval.id}` },
        "aria-label": `${t("approvals.reject")}: ${task}, ${person}`,
    }, t("approvals.reject"));
    reject.addEventListener("click", () => actions.ask_rejection(approval.id));
    line.append(el("span", { class: "approval-actions" }, approve, reject));
    return line;
}

/**
 * A person's own line: it waits, or it was rejected (with the admin's word, if any).
 * @param {State} state
 * @param {Approval} approval
 */
function own_line(state, approval) {
    const { t } = state.words;
    const rejected = approval.state === "rejected";
    return el("li", { class: rejected ? "approval rejected" : "approval", dataset: { id: approval.id } },
        el("span", { class: "approval-task" }, task_name(state, approval.tid)),
        described(state, approval, false),
        el("span", { class: "approval-state" },
            rejected ? (approval.note ? t("approvals.rejected_note", { note: approval.note }) : t("approvals.rejected")) : t("approvals.waits")));
}

/**
 * The lines to show: an admin's queue (every waiting one), or a person's own.
 * @param {State} state
 * @param {import("../actions.js").Actions} actions
 * @param {string} where
 * @param {boolean} queue
 */
export function approval_lines(state, actions, where, queue) {
    if (queue) return state.approvals.filter((a) => a.state === "waiting").map((a) => queue_line(state, actions, a, where));
    const uid = state.user?.uid;
    return state.approvals.filter((a) => a.uid === uid).map((a) => own_line(state, a));
}
