// The Complete button of a task, as Today and the other tasks show it: disabled from the click until
// the completion is stored or waits. The state says so (its pressed keys), so a list rebuilt meanwhile
// gets a disabled button too, and a second tap finds nothing to press.

import { el } from "../dom.js";
import { complete_key } from "../recording.js";
import { label_of } from "../texts.js";

/**
 * @param {import("../state.js").State} state
 * @param {import("../actions.js").Actions} actions
 * @param {import("../api.js").Task} task
 */
export function complete_button(state, actions, task) {
    const key = complete_key(task.tid);
    const button = el("button", {
        type: "button",
        class: "button small",
        "aria-label": state.words.t("tasks.complete_label", { task: label_of(state.words, task) }),
        disabled: state.pressed.includes(key),
        // names the button across renders, so that it keeps the focus
        dataset: { key },
    }, state.words.t("tasks.complete"));
    button.addEventListener("click", () => {
        button.disabled = true;
        void actions.complete(task);
    });
    return button;
}
