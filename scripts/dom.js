// Building page content from data. Text always goes in through textContent, never as markup: task
// names are whatever any client sent, and the service stores them unchanged.

// el("li", { class: "row", dataset: { tid: 3 } }, "text", child, ...)
export function el(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
        if (value === undefined || value === null || value === false) continue;
        if (name === "dataset") Object.assign(node.dataset, value);
        else if (value === true) node.setAttribute(name, "");
        else node.setAttribute(name, String(value));
    }
    for (const child of children) {
        if (child === null || child === undefined || child === false) continue;
        node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
}

// A message region (aria-live) shows one message at a time. Emptying it first makes a screen reader
// announce the same words again when the same thing happens twice in a row.
// Only the latest call counts, even when an earlier one has not shown its words yet.
const latest = new WeakMap();

export function say(region, text, tone = "info") {
    const turn = (latest.get(region) ?? 0) + 1;
    latest.set(region, turn);
    region.textContent = "";
    region.dataset.tone = tone;
    if (!text) return;
    requestAnimationFrame(() => {
        if (latest.get(region) === turn) region.textContent = text;
    });
}

export function by_id(id) {
    const node = document.getElementById(id);
    if (!node) throw new Error(`the page has no element #${id}`);
    return node;
}
