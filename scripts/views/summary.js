// The period switch and what it counts for the user: the points they earned in it beside what they
// have to spend (always over the whole history), their completions, what the group earned, and the
// user's streaks (over the whole history too). Pairs of an entry and its reversal count for nothing.

import { period_entries } from "../counted.js";
import { by_id, el } from "../dom.js";
import { totals_by_user } from "../ledger.js";
import { balance_of } from "../rewards.js";
import { streaks } from "../streaks.js";
import { days_text, entry_time } from "../texts.js";
import { parts_changed } from "./changed.js";

/** @typedef {import("../state.js").State} State */

/** @param {import("./all.js").PageContext} page */
export function summary_view({ actions }) {
    const note = by_id("period-note");
    const mine = by_id("stat-mine");
    const spend = by_id("stat-spend");
    const count = by_id("stat-count");
    const group = by_id("stat-group");
    const streak = by_id("streak");
    const changed = parts_changed(["user", "words", "history", "waiting", "period", "first_day"]);
    /** @type {HTMLInputElement[]} */
    const radios = [...document.querySelectorAll('input[name="period"]')].filter((node) => node instanceof HTMLInputElement);
    for (const radio of radios) {
        radio.addEventListener("change", () => actions.set_period(/** @type {State["period"]} */ (radio.value)));
    }

    /**
     * @param {State} state
     * @param {{ current: number, longest: number }} run
     */
    function streak_words(state, run) {
        const text = state.words.t("streak.line", { current: "\u0000", longest: "\u0001" });
        // the slots' markers are control characters, which no table holds
        // eslint-disable-next-line no-control-regex
        return text.split(/(\u0000|\u0001)/).map((part) => {
            if (part === "\u0000") return el("strong", { id: "streak-current" }, days_text(state.words, run.current));
            if (part === "\u0001") return el("strong", { id: "streak-longest" }, days_text(state.words, run.longest));
            return part;
        });
    }

    return {
        /** @param {State} state */
        render(state) {
            for (const radio of radios) radio.checked = radio.value === state.period;
            if (!changed(state)) return;
            const { user, words } = state;
            if (!user) {
                for (const node of [mine, spend, count, group]) node.textContent = words.number(0);
                for (const node of [note, streak]) node.textContent = "";
                return;
            }
            const now = Date.now();
            const { standing, range, entries } = period_entries(state, now);
            if (range === null) note.textContent = words.t("period.every");
            else {
                const options = state.period === "week" ? { weekday: "long", day: "numeric", month: "long" } : { day: "numeric", month: "long" };
                note.textContent = words.t("period.since", { date: words.date_text(range.from, /** @type {Intl.DateTimeFormatOptions} */ (options)) });
            }
            const totals = totals_by_user(entries);
            const own = totals.find((line) => line.uid === user.uid) ?? { earned: 0, count: 0 };
            mine.textContent = words.number(own.earned);
            spend.textContent = words.number(balance_of(user.uid, standing).balance);
            count.textContent = words.number(own.count);
            group.textContent = words.number(totals.reduce((sum, line) => sum + line.earned, 0));
            const run = streaks(standing.filter((entry) => entry.uid === user.uid).map(entry_time), now);
            streak.replaceChildren(...streak_words(state, run));
        },
    };
}
