// The rewards' shelf: what the user has to spend beside what they earned (and, once, what the two
// words mean), each reward with its cost, what the balance lacks for it, and Redeem where it covers it.

import { counted } from "../counted.js";
import { by_id, el } from "../dom.js";
import { redeem_key } from "../recording.js";
import { affordable, balance_of, cost_of, is_reward } from "../rewards.js";
import { is_admin } from "../session.js";
import { ask_admin_words, label_of, points_text } from "../texts.js";
import { parts_changed } from "./changed.js";
import { name_shown, show_items } from "./list_parts.js";

/** @param {import("./all.js").PageContext} page */
export function rewards_view({ actions }) {
    const list = by_id("shelf-list");
    const empty = by_id("shelf-empty");
    const balance_line = by_id("balance");
    const changed = parts_changed(["user", "words", "tasks", "history", "waiting", "pressed", "people", "admins"]);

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
            const { earned, balance } = balance_of(user.uid, counted(state).standing);
            balance_line.textContent = t("shelf.balance", { spend: points_text(words, balance), earned: points_text(words, earned) });
            const items = state.tasks.filter(is_reward).map((reward) => {
                const verdict = affordable(reward, balance);
                const key = redeem_key(reward.tid);
                const button = el("button", {
                    type: "button",
                    class: "button small",
                    "aria-label": t("shelf.redeem_label", { reward: label_of(words, reward), points: points_text(words, cost_of(reward)) }),
                    "aria-describedby": verdict.ok ? undefined : `short-${reward.tid}`,
                    disabled: !verdict.ok || state.pressed.includes(key),
                    dataset: { key },
                }, t("shelf.redeem"));
                button.addEventListener("click", () => {
                    button.disabled = true;
                    void actions.redeem(reward);
                });
                return el("li", { class: verdict.ok ? "reward" : "reward short", dataset: { tid: reward.tid } },
                    el("span", { class: "reward-name" }, name_shown(words, reward)),
                    el("span", { class: "reward-cost" }, points_text(words, cost_of(reward))),
                    verdict.ok ? null : el("span", { class: "reward-short", id: `short-${reward.tid}` },
                        t("shelf.short", { points: points_text(words, verdict.short) })),
                    button);
            });
            show_items(list, empty, items, is_admin(user) ? t("shelf.empty") : `${t("shelf.empty_member")} ${ask_admin_words(state, "rewards")}`);
        },
    };
}
