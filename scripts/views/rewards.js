// The rewards' shelf: each reward with its cost, what the user's balance lacks for it, and Redeem
// where the balance covers it.

import { counted } from "../counted.js";
import { by_id, el, replace_keeping_focus } from "../dom.js";
import { affordable, balance_of, cost_of, is_reward } from "../rewards.js";
import { label_of, points_text } from "../texts.js";
import { parts_changed } from "./changed.js";

/** @param {import("./all.js").PageContext} page */
export function rewards_view({ actions }) {
    const list = by_id("shelf-list");
    const empty = by_id("shelf-empty");
    const balance_line = by_id("balance");
    const changed = parts_changed(["user", "words", "tasks", "history", "waiting"]);

    return {
        /** @param {import("../state.js").State} state */
        render(state) {
            if (!changed(state)) return;
            const { user, words } = state;
            if (!user) {
                list.replaceChildren();
                balance_line.textContent = "";
                return;
            }
            const { t } = words;
            const { balance } = balance_of(user.uid, counted(state).standing);
            balance_line.textContent = t("shelf.balance", { points: points_text(words, balance) });
            const items = state.tasks.filter(is_reward).map((reward) => {
                const verdict = affordable(reward, balance);
                const button = el("button", {
                    type: "button",
                    class: "button small",
                    "aria-label": t("shelf.redeem_label", { reward: label_of(words, reward), points: points_text(words, cost_of(reward)) }),
                    "aria-describedby": verdict.ok ? undefined : `short-${reward.tid}`,
                    disabled: !verdict.ok,
                    dataset: { key: `redeem-${reward.tid}` },
                }, t("shelf.redeem"));
                button.addEventListener("click", async () => {
                    button.disabled = true;
                    try {
                        await actions.redeem(reward);
                    } finally {
                        if (button.isConnected) button.disabled = false;
                    }
                });
                return el("li", { class: verdict.ok ? "reward" : "reward short", dataset: { tid: reward.tid } },
                    el("span", { class: "reward-name" }, reward.name || el("em", {}, t("tasks.unnamed"))),
                    el("span", { class: "reward-cost" }, points_text(words, cost_of(reward))),
                    verdict.ok ? null : el("span", { class: "reward-short", id: `short-${reward.tid}` },
                        t("shelf.short", { points: points_text(words, verdict.short) })),
                    button);
            });
            replace_keeping_focus(list, items);
            empty.hidden = items.length > 0;
        },
    };
}
