// The status line at the foot: one message at a time, each replacing the one before, gone after a
// while; an offer to undo stays longer, with its Undo beside it. It shows while someone is logged in.

import { by_id, message_region } from "../dom.js";

// how long a status line stays: an error a little longer, an offer to undo longer still
const status_ms = { info: 6000, success: 6000, error: 10000, undo: 10000 };

/** @param {import("./all.js").PageContext} page */
export function status_view({ actions }) {
    const bar = by_id("status-bar");
    const say = message_region(by_id("status"));
    const undo = by_id("status-undo");
    /** @type {import("../state.js").Status | null} */
    let shown = null;
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let timer;

    undo.addEventListener("click", () => {
        const offer = shown?.undo;
        if (!offer) return;
        actions.clear_status();
        offer();
    });

    return {
        /** @param {import("../state.js").State} state */
        render(state) {
            const { status } = state;
            if (status !== shown) {
                shown = status;
                clearTimeout(timer);
                say(status.text, status.tone);
                bar.dataset.tone = status.tone;
                undo.hidden = status.undo === null;
                if (status.text) timer = setTimeout(() => actions.clear_status(), status_ms[status.undo ? "undo" : status.tone]);
            }
            bar.classList.toggle("shown", Boolean(status.text) && state.user !== null);
        },
    };
}
