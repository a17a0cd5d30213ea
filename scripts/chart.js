// The weekly chart: grouped bars of points per person per week (weeks.js has the numbers), drawn as SVG,
// and the same numbers as a table. The picture is hidden from screen readers, which read the table;
// the table is hidden from the eye unless asked for. Colours come from the stylesheet (series-N
// classes), so dark mode recolours the chart as it does the page.

import { axis_steps } from "./weeks.js";

const svg_ns = "http://www.w3.org/2000/svg";
export const series_count = 5;

/** @typedef {ReturnType<typeof import("./weeks.js").weekly_points>} Numbers */
/**
 * @typedef {object} Labels
 * @property {(start: number) => string} week
 * @property {(uid: number) => string} person
 * @property {(n: number) => string} number
 * @property {string} caption
 * @property {string} person_heading
 * @property {string} total_heading
 */

/**
 * @param {string} tag
 * @param {Record<string, string | number>} [attributes]
 * @param {...Node} children
 */
function svg(tag, attributes = {}, ...children) {
    const node = document.createElementNS(svg_ns, tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
    for (const child of children) node.append(child);
    return node;
}

// numbers: weekly_points(...); labels: { week(start) -> text, person(uid) -> text, number(n) -> text,
// caption, person_heading, total_heading }; width: the room it has, in CSS pixels, so that its text
// is drawn at the page's size on a phone too.
/**
 * @param {Numbers} numbers
 * @param {Labels} labels
 */
export function chart_svg(numbers, labels, width = 640) {
    const height = width < 480 ? 200 : 240;
    const pad = { left: 40, right: 8, top: 12, bottom: 28 };
    const inner_w = width - pad.left - pad.right;
    const inner_h = height - pad.top - pad.bottom;
    const largest = Math.max(0, ...numbers.people.flatMap((p) => p.points));
    const steps = axis_steps(largest);
    const top = /** @type {number} */ (steps.at(-1));
    const y = (/** @type {number} */ v) => pad.top + inner_h - (v / top) * inner_h;
    const group_w = inner_w / numbers.starts.length;
    const bar_w = Math.max(2, Math.min(18, (group_w - 8) / Math.max(1, numbers.people.length)));

    const root = svg("svg", { viewBox: `0 0 ${width} ${height}`, class: "chart-svg", "aria-hidden": "true", focusable: "false" });
    for (const v of steps) {
        root.append(svg("line", { class: "chart-grid", x1: pad.left, x2: width - pad.right, y1: y(v), y2: y(v) }));
        const tick = svg("text", { class: "chart-tick", x: pad.left - 6, y: y(v) + 4, "text-anchor": "end" });
        tick.textContent = labels.number(v);
        root.append(tick);
    }
    numbers.starts.forEach((start, week) => {
        const group_x = pad.left + week * group_w;
        const bars_w = bar_w * numbers.people.length;
        numbers.people.forEach((person, i) => {
            const value = person.points[week];
            if (value <= 0) return;
            root.append(svg("rect", {
                class: `chart-bar series-${i % series_count}`,
                x: group_x + (group_w - bars_w) / 2 + i * bar_w,
                y: y(value),
                width: Math.max(1, bar_w - 2),
                height: pad.top + inner_h - y(value),
                rx: 2,
                "data-uid": person.uid,
                "data-week": week,
                "data-points": value,
            }));
        });
        // where the weeks are narrow, every other one is named, counting back from this week
        const every = group_w < 56 ? 2 : 1;
        if ((numbers.starts.length - 1 - week) % every !== 0) return;
        const label = svg("text", { class: "chart-tick", x: group_x + group_w / 2, y: height - 8, "text-anchor": "middle" });
        label.textContent = labels.week(start);
        root.append(label);
    });
    return root;
}

/**
 * @param {Numbers} numbers
 * @param {Labels} labels
 */
export function chart_legend(numbers, labels) {
    const list = document.createElement("ul");
    list.className = "chart-legend";
    list.setAttribute("aria-hidden", "true");
    numbers.people.forEach((person, i) => {
        const item = document.createElement("li");
        const swatch = document.createElement("span");
        swatch.className = `chart-swatch series-${i % series_count}`;
        item.append(swatch, labels.person(person.uid));
        list.append(item);
    });
    return list;
}

// One row per person, one column per week and a total: what the bars show, for screen readers.
/**
 * @param {Numbers} numbers
 * @param {Labels} labels
 */
export function chart_table(numbers, labels) {
    const table = document.createElement("table");
    table.className = "chart-table";
    const caption = document.createElement("caption");
    caption.textContent = labels.caption;
    const head = document.createElement("tr");
    const corner = document.createElement("th");
    corner.scope = "col";
    corner.textContent = labels.person_heading;
    head.append(corner);
    for (const start of numbers.starts) {
        const th = document.createElement("th");
        th.scope = "col";
        th.textContent = labels.week(start);
        head.append(th);
    }
    const total = document.createElement("th");
    total.scope = "col";
    total.textContent = labels.total_heading;
    head.append(total);
    const thead = document.createElement("thead");
    thead.append(head);
    const tbody = document.createElement("tbody");
    for (const person of numbers.people) {
        const row = document.createElement("tr");
        row.dataset.uid = String(person.uid);
        const name = document.createElement("th");
        name.scope = "row";
        name.textContent = labels.person(person.uid);
        row.append(name);
        for (const value of [...person.points, person.total]) {
            const cell = document.createElement("td");
            cell.textContent = labels.number(value);
            row.append(cell);
        }
        tbody.append(row);
    }
    table.append(caption, thead, tbody);
    return table;
}
