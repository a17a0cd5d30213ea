// The leaderboard for the chosen period: the top few, and the user's own line even when it falls below
// them, each with their completions, streaks, the points earned in the period (what ranks) and what
// they have to spend.

import { counted, period_entries } from "../counted.js";
import { by_id, el } from "../dom.js";
import { leaderboard, totals_by_user } from "../ledger.js";
import { balance_of } from "../rewards.js";
import { streaks_by_user } from "../streaks.js";
import { days_text, entry_time, name_of } from "../texts.js";
import { parts_changed } from "./changed.js";
import { show_items } from "./list_parts.js";

const board_size = 5;

/** @param {import("./all.js").PageContext} _page */
export function board_view(_page) {
    const list = by_id("board-list");
    const empty = by_id("board-empty");
    const changed = parts_changed(["user", "words", "history", "waiting", "period", "first_day", "people"]);

    return {
        /** @param {import("../state.js").State} state */
        render(state) {
            if (!changed(state)) return;
            const { user, words } = state;
            if (!user) {
                list.replaceChildren();
                return;
            }
            const now = Date.now();
            const { entries, standing } = period_entries(state, now);
            const runs = streaks_by_user(counted(state).standing, entry_time, now);
            const ranked = leaderboard(totals_by_user(entries));
            const shown = ranked.filter((line, index) => index < board_size || line.uid === user.uid);
            const items = shown.map((line) => {
                const run = runs.get(line.uid) ?? { current: 0, longest: 0 };
                return el("li", {
                    class: line.uid === user.uid ? "place me" : "place",
                    dataset: { uid: line.uid, rank: line.rank },
                },
                    el("span", { class: "place-rank" }, el("span", { class: "visually-hidden" }, words.t("board.rank")), words.number(line.rank)),
                    el("span", { class: "place-name" }, name_of(state, line.uid)),
                    el("span", { class: "place-count" }, words.t("board.completions", { count: line.count })),
                    el("span", { class: "place-streak" },
                        words.t("board.streak", { current: days_text(words, run.current), longest: days_text(words, run.longest) })),
                    el("span", { class: "place-points" }, words.t("board.earned", { count: line.earned, n: line.earned })),
                    el("span", { class: "place-spend" }, words.t("board.spend", { n: balance_of(line.uid, standing).balance })));
            });
            show_items(list, empty, items, words.t(`board.empty_${state.period}`));
        },
    };
}
