// Whether the parts of the state that a view shows changed since it last rendered them, so that a
// list is rebuilt (and its buttons replaced under a pointer) only when there is something new to show.
// The state's lists and maps are replaced, never changed in place: a part is unchanged when it is the
// same object.

/** @typedef {import("../state.js").State} State */

/**
 * @param {(keyof State)[]} parts
 * @returns {(state: State) => boolean}
 */
export function parts_changed(parts) {
    /** @type {unknown[] | null} */
    let last = null;
    return (state) => {
        const now = parts.map((part) => state[part]);
        const same = last !== null && now.every((value, i) => last !== null && value === last[i]);
        last = now;
        return !same;
    };
}
