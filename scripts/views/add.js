// The form that adds a task (a reward, with negative points), for the open service. With sessions an
// admin adds tasks, with their rhythm and whose they are, in the Manage view, and nobody sees this one.

import { by_id, by_id_of } from "../dom.js";

/** @param {import("./all.js").PageContext} page */
export function add_view({ actions }) {
    const card = by_id("add-card");
    const form = by_id_of("add-form", HTMLFormElement);
    const name = by_id_of("add-name", HTMLInputElement);
    const points = by_id_of("add-points", HTMLInputElement);
    const submit = by_id_of("add-submit", HTMLButtonElement);

    form.addEventListener("submit", async (event) => {
        event.preventDefault();
        name.removeAttribute("aria-invalid");
        points.removeAttribute("aria-invalid");
        submit.disabled = true;
        let result;
        try {
            result = await actions.add_task(name.value, points.value);
        } finally {
            submit.disabled = false;
        }
        if (result.field) {
            const input = result.field === "name" ? name : points;
            input.setAttribute("aria-invalid", "true");
            input.focus();
            return;
        }
        if (!result.ok) return;
        form.reset();
        name.focus();
    });

    return {
        /** @param {import("../state.js").State} state */
        render(state) {
            // with sessions, an admin adds tasks with their settings in the Manage view; while the page
            // cannot ask the service which it is, none (adding a task needs the service anyway)
            card.hidden = state.sessions !== false;
        },
    };
}
