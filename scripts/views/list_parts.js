// What the lists of the views share: a list's items with its line for none, and a task's name as a
// line shows it.

import { el, replace_keeping_focus } from "../dom.js";

/**
 * The list's items, keeping the focus on the item that had it; `empty` says `none` when there are none.
 * @param {HTMLElement} list
 * @param {HTMLElement} empty
 * @param {Node[]} items
 * @param {string} none
 */
export function show_items(list, empty, items, none) {
    replace_keeping_focus(list, items);
    empty.textContent = none;
    empty.hidden = items.length > 0;
}

/**
 * A task's name, or the words for a task without one, set apart.
 * @param {import("../i18n.js").Words} words
 * @param {{ name: string }} task
 */
export function name_shown(words, task) {
    return task.name || el("em", {}, words.t("tasks.unnamed"));
}
