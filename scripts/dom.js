// Building page content from data. Text always goes in through textContent, never as markup: task
// names are whatever any client sent, and the service stores them unchanged.

/** @typedef {Node | string | number | null | undefined | false} Child */

/**
 * el("li", { class: "row", dataset: { tid: 3 } }, "text", child, ...). An attribute that is undefined,
 * null or false is left out; true sets it empty.
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {Record<string, unknown>} [attributes]
 * @param {...Child} children
 * @returns {HTMLElementTagNameMap[K]}
 */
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

/**
 * A message region (aria-live) shows one message at a time: say(text, tone). Emptying it first makes a
 * screen reader announce the same words again when the same thing happens twice in a row. Only the
 * latest call counts, even when an earlier one has not shown its words yet.
 * @param {HTMLElement} region
 * @returns {(text: string, tone?: string) => void}
 */
export function message_region(region) {
    let turn = 0;
    return (text, tone = "info") => {
        turn += 1;
        const mine = turn;
        region.textContent = "";
        region.dataset.tone = tone;
        if (!text) return;
        requestAnimationFrame(() => {
            if (turn === mine) region.textContent = text;
        });
    };
}

/**
 * A list is rebuilt on every change; the control that had the focus gets it back in the new list when
 * it is still there (same data-key), else the fallback, if any, takes it.
 * @param {HTMLElement} list
 * @param {Node[]} items
 * @param {HTMLElement | null} [fallback]
 */
export function replace_keeping_focus(list, items, fallback = null) {
    const active = document.activeElement;
    const focused = active instanceof HTMLElement && list.contains(active) ? active.dataset.key : undefined;
    list.replaceChildren(...items);
    if (focused === undefined) return;
    const again = [...list.querySelectorAll("[data-key]")].find((node) => node instanceof HTMLElement && node.dataset.key === focused);
    const target = again ?? fallback;
    if (target instanceof HTMLElement) target.focus();
}

/**
 * @param {string} id
 * @returns {HTMLElement}
 */
export function by_id(id) {
    const node = document.getElementById(id);
    if (!node) throw new Error(`the page has no element #${id}`);
    return node;
}

/**
 * An element of the page that must be of a kind: by_id, checked.
 * @template {HTMLElement} T
 * @param {string} id
 * @param {new () => T} kind
 * @returns {T}
 */
export function by_id_of(id, kind) {
    const node = by_id(id);
    if (!(node instanceof kind)) throw new Error(`#${id} is not a ${kind.name}`);
    return node;
}

/**
 * The checked radio button's value of a group, if any.
 * @param {string} name
 */
export function checked_value(name) {
    const radio = document.querySelector(`input[name="${name}"]:checked`);
    return radio instanceof HTMLInputElement ? radio.value : undefined;
}

/**
 * Saves a text as a file of the user's, made here: no request goes out.
 * @param {string} text
 * @param {string} name
 * @param {string} type
 */
export function download(text, name, type) {
    const url = URL.createObjectURL(new Blob([text], { type }));
    const link = el("a", { href: url, download: name, hidden: true });
    document.body.append(link);
    link.click();
    link.remove();
    // the download has started from the URL by now; a minute is ample for slow browsers
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}
