// The page: one state (state.js), the actions that change it and speak to the service (actions.js),
// and the views that show it (views/all.js). This file only wires them together and to the browser:
// the first state, the window's events, the service worker, and opening the page.

import { create_actions } from "./actions.js";
import { first_day_of_week } from "./calendar.js";
import { checked_value } from "./dom.js";
import { language_for, language_key, languages, remembered_language, words_in } from "./i18n.js";
import { read_outbox } from "./outbox.js";
import { recent_logins } from "./recent.js";
import { create_state, initial_state } from "./state.js";
import { views } from "./views/all.js";

/** @typedef {import("./state.js").State} State */

// a reload may bring back the radios that were checked before it
const scope = checked_value("scope") === "all" ? "all" : "mine";
const period = /** @type {State["period"] | undefined} */ (checked_value("period"));

const store = create_state(initial_state({
    words: words_in(remembered_language() ?? language_for(navigator.languages)),
    first_day: first_day_of_week(navigator.language),
    scope,
    period: period === "week" || period === "month" ? period : "all",
    waiting: read_outbox(),
    recent: recent_logins(),
}));
const actions = create_actions(store);
const shown = views.map((make) => make({ store, actions }));
const render = (/** @type {State} */ state) => {
    for (const view of shown) view.render(state);
};
store.subscribe(render);
render(store.get());

window.addEventListener("online", () => {
    if (store.get().user) actions.refresh();
});
window.addEventListener("offline", () => actions.waiting_changed());
document.addEventListener("visibilitychange", () => actions.page_seen(document.hidden));
if (document.hidden) actions.page_seen(true);
// another tab changed the waiting completions, or the language
window.addEventListener("storage", (event) => {
    if (event.key === language_key && event.newValue !== null && event.newValue in languages) {
        actions.choose_language(event.newValue, false);
    }
    actions.waiting_changed();
});

// The page's files are kept by a service worker so that it opens without the service. A worker may
// only look after the paths below its own, and the service sends none from /, so the worker lives in
// /frontend/, and the page moves its address there (the same file, which holds no template action).
if ("serviceWorker" in navigator) {
    navigator.serviceWorker.register("/frontend/sw.js", { scope: "/frontend/" }).then(() => {
        if (location.pathname === "/") history.replaceState(history.state, "", `/frontend/${location.search}${location.hash}`);
    }, () => {});
}

// Opening the page, or coming back to it from the browser's history: whoever is logged in now.
actions.open_page();
window.addEventListener("pageshow", (event) => {
    if (event.persisted) actions.open_page();
});
