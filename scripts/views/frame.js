// The page's frame: the words that stand in the page itself (in the chosen language), which of the
// login form and the app shows, the bar at the top with who is logged in, the language chooser, Log
// out, and how many completions wait on this device.

import { by_id, by_id_of } from "../dom.js";
import { waiting_now } from "../counted.js";
import { role_words } from "../texts.js";

/** @param {import("./all.js").PageContext} page */
export function frame_view({ actions }) {
    const app = by_id("app-view");
    const who = by_id("who");
    const who_label = by_id("who-label");
    const who_name = by_id("who-name");
    const who_role = by_id("who-role");
    const logout = by_id_of("logout", HTMLButtonElement);
    const language = by_id_of("language", HTMLSelectElement);
    const outbox = by_id("outbox");
    /** @type {import("../i18n.js").Words | null} */
    let spoken = null;

    language.addEventListener("change", () => actions.choose_language(language.value));
    logout.addEventListener("click", async () => {
        logout.disabled = true;
        try {
            await actions.log_out();
        } finally {
            logout.disabled = false;
        }
    });

    /** @param {import("../i18n.js").Words} words */
    function speak(words) {
        document.documentElement.lang = words.locale;
        language.value = words.code;
        for (const node of document.querySelectorAll("[data-text]")) {
            if (node instanceof HTMLElement) node.textContent = words.t(node.dataset.text ?? "");
        }
        for (const node of document.querySelectorAll("[data-label]")) {
            if (node instanceof HTMLElement) node.setAttribute("aria-label", words.t(node.dataset.label ?? ""));
        }
        who_label.textContent = words.t("page.signed_in");
    }

    return {
        /** @param {import("../state.js").State} state */
        render(state) {
            if (state.words !== spoken) {
                spoken = state.words;
                speak(state.words);
            }
            const { user, words } = state;
            app.hidden = user === null;
            // which view a narrow screen shows: the stylesheet hides the others below 700 px
            app.dataset.tab = state.tab;
            who.hidden = user === null;
            who_name.textContent = user?.name ?? "";
            who_role.textContent = user === null ? "" : role_words(words, user.role);
            who_role.hidden = user !== null && user.role === "";
            const waiting = user === null ? 0 : waiting_now(state).length;
            outbox.hidden = waiting === 0;
            outbox.textContent = user === null ? "" : words.t("outbox.badge", { count: waiting });
        },
    };
}
