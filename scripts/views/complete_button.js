// The Complete button of a task, as Today and the task list show it: disabled from the click until the
// completion is stored or waits.

import { el } from "../dom.js";
import { label_of } from "../texts.js";

/**
 * @param {import("../state.js").State} state
 * @param {import("../actions.js").Actions} actions
 * @param {import("../api.js").Task} task
 * @param {string} key  names the button across renders, so that it keeps the focus
 */
export function complete_button(state, actions, task, key) {
    const button = el("button", {
        type: "button",
        class: "button small",
        "aria-label": state.words.t("tasks.complete_label", { task: label_of(state.words, task) }),
        dataset: { key },
    }, state.words.t("tasks.complete"));
    button.addEventListener("click", async () => {
        button.disabled = true;
        try {
            await actions.complete(task);
        } finally {
            if (button.isConnected) button.disabled = false;
        }
    });
    return button;
}
