// The bar at the foot of a narrow screen (below 700 px): one button per view, which shows that view
// alone; a wide screen shows every view at once and no bar. Manage is offered to admins of a service
// with sessions (the open service has nobody to manage).

import { by_id } from "../dom.js";
import { manages } from "../session.js";

/** @typedef {import("../state.js").Tab} Tab */

/** @param {import("./all.js").PageContext} page */
export function nav_view({ actions }) {
    const bar = by_id("tabs");
    /** @type {HTMLButtonElement[]} */
    const buttons = [...bar.querySelectorAll("button[data-tab-for]")].filter((node) => node instanceof HTMLButtonElement);
    for (const button of buttons) {
        button.addEventListener("click", () => {
            actions.show_tab(/** @type {Tab} */ (button.dataset.tabFor));
            window.scrollTo({ top: 0 });
        });
    }

    return {
        /** @param {import("../state.js").State} state */
        render(state) {
            bar.hidden = state.user === null;
            for (const button of buttons) {
                const tab = button.dataset.tabFor;
                if (tab === "manage") {
                    button.hidden = !manages(state) || document.getElementById("manage-card") === null;
                }
                if (tab === state.tab) button.setAttribute("aria-current", "page");
                else button.removeAttribute("aria-current");
            }
        },
    };
}
