// The login form: shown when nobody is logged in, once the page knows it. Whenever the page asks for a
// login, the name field takes the focus and the form says why it asks (a logout, an ended session).
// On a shared device it offers the names that logged in here lately (a tap fills the name and moves to
// the password), and says whose completions wait here for them.

import { by_id, by_id_of, el, message_region } from "../dom.js";
import { others_waiting_words } from "./notice.js";
import { parts_changed } from "./changed.js";

/** @param {import("./all.js").PageContext} page */
export function login_view({ store, actions }) {
    const view = by_id("login-view");
    const form = by_id_of("login-form", HTMLFormElement);
    const name = by_id_of("login-name", HTMLInputElement);
    const password = by_id_of("login-password", HTMLInputElement);
    const submit = by_id_of("login-submit", HTMLButtonElement);
    const recent = by_id("recent");
    const recent_list = by_id("recent-list");
    const waiting = by_id("login-waiting");
    const say = message_region(by_id("login-message"));
    const changed = parts_changed(["recent", "words", "waiting", "user"]);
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
            if (changed(state) && state.user === null) {
                const { t } = state.words;
                const items = state.recent.map((who) => {
                    const button = el("button", {
                        type: "button", class: "button small quiet recent-name", "aria-label": t("login.recent_label", { name: who }),
                    }, who);
                    button.addEventListener("click", () => {
                        name.value = who;
                        name.removeAttribute("aria-invalid");
                        password.focus();
                    });
                    return el("li", {}, button);
                });
                recent_list.replaceChildren(...items);
                recent.hidden = items.length === 0;
                waiting.textContent = others_waiting_words(state);
                waiting.hidden = waiting.textContent === "";
            }
            if (state.login_prompt === prompt) return;
            prompt = state.login_prompt;
            if (prompt === null) return;
            if (prompt.farewell !== null) say(prompt.farewell);
            name.focus();
        },
    };
}
