// The weekly chart: points per person in each of the last eight weeks, drawn for the room it has
// (again when the window's size changes), with the same numbers as a table on request.

import { chart_legend, chart_svg, chart_table } from "../chart.js";
import { counted } from "../counted.js";
import { by_id, el, replace_keeping_focus } from "../dom.js";
import { entry_time, name_of } from "../texts.js";
import { weekly_points } from "../weeks.js";
import { parts_changed } from "./changed.js";

/** @param {import("./all.js").PageContext} page */
export function chart_view({ store, actions }) {
    const chart = by_id("chart");
    const empty = by_id("chart-empty");
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let resize_timer;
    const changed = parts_changed(["user", "words", "history", "waiting", "first_day", "people", "chart_table"]);

    /** @param {import("../state.js").State} state */
    function draw(state) {
        const { user, words } = state;
        if (!user) {
            chart.replaceChildren();
            return;
        }
        const numbers = weekly_points(counted(state).standing, entry_time, Date.now(), state.first_day);
        const labels = {
            /** @param {number} start */
            week: (start) => words.date_text(start, { day: "numeric", month: "short" }),
            /** @param {number} uid */
            person: (uid) => name_of(state, uid),
            number: words.number,
            caption: words.t("chart.caption"),
            person_heading: words.t("chart.person"),
            total_heading: words.t("chart.total"),
        };
        empty.hidden = numbers.people.length > 0;
        if (numbers.people.length === 0) {
            chart.replaceChildren();
            return;
        }
        const shown = state.chart_table;
        // a table ignores the small box that hides content from the eye, so a box around it does the hiding
        const table = el("div", { class: shown ? "chart-table-box" : "chart-table-box visually-hidden" }, chart_table(numbers, labels));
        const toggle = el("button", {
            type: "button", class: "button quiet small chart-toggle", "aria-expanded": String(shown), dataset: { key: "chart-toggle" },
        }, shown ? words.t("chart.hide_table") : words.t("chart.show_table"));
        toggle.addEventListener("click", () => actions.toggle_chart_table());
        const width = Math.max(280, Math.min(720, chart.clientWidth || 640));
        replace_keeping_focus(chart, [chart_svg(numbers, labels, width), chart_legend(numbers, labels), toggle, table]);
    }

    window.addEventListener("resize", () => {
        clearTimeout(resize_timer);
        resize_timer = setTimeout(() => draw(store.get()), 150);
    });

    return {
        /** @param {import("../state.js").State} state */
        render(state) {
            if (changed(state)) draw(state);
        },
    };
}
