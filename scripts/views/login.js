// The login form: shown when nobody is logged in, once the page knows it. Whenever the page asks for a
// login, the name field takes the focus and the form says why it asks (a logout, an ended session).

import { by_id, by_id_of, message_region } from "../dom.js";

/** @param {import("./all.js").PageContext} page */
export function login_view({ store, actions }) {
    const view = by_id("login-view");
    const form = by_id_of("login-form", HTMLFormElement);
    const name = by_id_of("login-name", HTMLInputElement);
    const password = by_id_of("login-password", HTMLInputElement);
    const submit = by_id_of("login-submit", HTMLButtonElement);
    const say = message_region(by_id("login-message"));
    /** @type {import("../state.js").State["login_prompt"]} */
    let prompt = null;

    form.addEventListener("submit", async (event) => {
        event.preventDefault();
        const { t } = store.get().words;
        if (name.value.trim() === "") {
            say(t("login.need_name"), "error");
            name.setAttribute("aria-invalid", "true");
            name.focus();
            return;
        }
        name.removeAttribute("aria-invalid");
        submit.disabled = true;
        say(t("login.checking"));
        const result = await actions.log_in(name.value, password.value);
        submit.disabled = false;
        if (!result.ok) {
            say(result.message, "error");
            password.select();
            password.focus();
            return;
        }
        say("");
        form.reset();
        by_id("app-title").focus();
    });

    return {
        /** @param {import("../state.js").State} state */
        render(state) {
            view.hidden = !state.opened || state.user !== null;
            if (state.login_prompt === prompt) return;
            prompt = state.login_prompt;
            if (prompt === null) return;
            if (prompt.farewell !== null) say(prompt.farewell);
            name.focus();
        },
    };
}
