// The notices above everything: whether what the page shows is the ledger as it stands, how many of
// the user's completions wait to be sent, and whose completions wait on this device for their own
// person to log in (they are never sent under another's session).

import { by_id } from "../dom.js";
import { waiting_for_others, waiting_now } from "../counted.js";
import { when_and_time } from "../texts.js";

/**
 * "2 completions by alice wait for alice to log in on this device." for each person.
 * @param {import("../state.js").State} state
 */
export function others_waiting_words(state) {
    return waiting_for_others(state).map(({ name, count }) => state.words.t("notice.others_waiting", { count, name })).join(" ");
}

/** @param {import("./all.js").PageContext} page */
export function notice_view({ actions }) {
    const notice = by_id("notice");
    const text = by_id("notice-text");
    const retry = by_id("notice-retry");
    const others = by_id("others-waiting");
    retry.addEventListener("click", () => actions.refresh());

    return {
        /** @param {import("../state.js").State} state */
        render(state) {
            if (!state.user) {
                notice.hidden = true;
                others.hidden = true;
                return;
            }
            const { t } = state.words;
            const waiting = waiting_now(state).length;
            const parts = [];
            if (state.unreachable) parts.push(t("notice.unreachable"));
            if ((state.unreachable || !state.fresh) && state.listed_at !== null) {
                parts.push(t("notice.as_of", { time: when_and_time(state.words, state.listed_at) }));
            }
            if (waiting > 0) parts.push(t("notice.waiting", { count: waiting }));
            notice.hidden = parts.length === 0;
            text.textContent = parts.join(" ");
            retry.hidden = !state.unreachable && waiting === 0;
            notice.dataset.tone = state.unreachable || !state.fresh ? "offline" : "waiting";
            others.textContent = others_waiting_words(state);
            others.hidden = others.textContent === "";
        },
    };
}
